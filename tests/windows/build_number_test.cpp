// The build number as read from the registry of the Wine prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "os/win32/build_number_text.h"
#include "os/system.h"
#include "os/win32/registry.h"
#include "scratch_key.h"

namespace {

using corvanth::wintest::ScratchKey;
using namespace std::string_literals;  // L"..."s keeps embedded NULs

constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The data column of `reg query` for CurrentBuildNumber, read by the system's
// own reg.exe in the same prefix: an independent reader to compare with.
std::optional<std::string> reg_query_build_number() {
  // _popen hands this line to the command interpreter, so the key path carries its own quotes:
  // without them the space in "Windows NT" would split it into two arguments.
  FILE* pipe = _popen(
      "reg query \"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\" /v CurrentBuildNumber", "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
  _pclose(pipe);
  // The value's line holds its name, its type and its data, separated by blanks. A failed query
  // prints no REG_SZ, which gives nullopt here.
  const std::size_t type = output.find("REG_SZ");
  if (type == std::string::npos) return std::nullopt;
  // Adding 6 steps over the letters of REG_SZ. From "REG_SZ    19045\r\n" the blanks are skipped,
  // begin lands on the 1 and end on the \r, so "19045" is returned.
  const std::size_t begin = output.find_first_not_of(" \t", type + 6);
  const std::size_t end = output.find_first_of("\r\n", begin);
  if (begin == std::string::npos) return std::nullopt;
  return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(WindowsBuildNumber, AgreesWithRegQueryOfTheSamePrefix) {
  const std::optional<std::uint32_t> number = corvanth::os::windows_build_number();
  ASSERT_TRUE(number.has_value());
  // Every Windows release that can run the program has a build in this range.
  EXPECT_GE(*number, 2600u);
  EXPECT_LT(*number, 100000u);

  const std::optional<std::string> shown = reg_query_build_number();
  ASSERT_TRUE(shown.has_value()) << "reg query gave no REG_SZ line";
  EXPECT_EQ(std::to_string(*number), *shown);

  // The same value read a second way: the raw text, handed to the parser, must give the number
  // that windows_build_number reported.
  const std::optional<std::wstring> raw =
      corvanth::os::win32::read_registry_text(HKEY_LOCAL_MACHINE, kCurrentVersion, L"CurrentBuildNumber", 32);
  ASSERT_TRUE(raw.has_value());
  // wchar_t is 16 bits wide on Windows, so copying unit by unit into a u16string loses nothing,
  // and a terminator kept in the data is passed on to the parser.
  EXPECT_EQ(corvanth::os::parse_build_number(std::u16string(raw->begin(), raw->end())), number);
}

// One value to store and the number its reading should give; nullopt means that the reader must
// refuse it.
struct StoredCase {
  const char* name;
  DWORD type;
  std::wstring data;  // exactly the bytes stored, no terminator added
  std::optional<std::uint32_t> expected;
};

TEST(RegistryBuildNumberReader, ReadsTextValuesAsWindowsStoresThem) {
  ScratchKey key(HKEY_CURRENT_USER, L"Software\\Corvanth tests\\build number");
  ASSERT_NE(key.get(), nullptr);

  // 26 zeros and 5 digits make 31 units, 32 with the terminator. The leading zeros leave the value
  // at 12345, so a further zero in front changes only the length, to 33 units, and that alone
  // turns the result into nullopt.
  const std::wstring digits31 = std::wstring(26, L'0') + L"12345";
  // The DWORD case stores the units 0x1DB1 and 0, four bytes that are the little-endian number
  // 7601. It would be a plausible build, so only the value's type can be the reason to refuse it.
  const StoredCase cases[] = {
      {"terminated", REG_SZ, L"22631\0"s, 22631u},
      {"stored without terminator", REG_SZ, L"22631"s, 22631u},
      {"several trailing NULs", REG_SZ, L"22631\0\0\0\0"s, 22631u},
      {"blanks before the terminator", REG_SZ, L" \t22631 \r\n\0"s, 22631u},
      {"no-break spaces", REG_SZ, L"\u00A022631\u3000\0"s, 22631u},
      {"plus sign", REG_SZ, L"+7601\0"s, 7601u},
      {"largest number", REG_SZ, L"4294967295\0"s, 4294967295u},
      {"overflow", REG_SZ, L"4294967296\0"s, std::nullopt},
      {"31 units and terminator fill the 32-unit buffer", REG_SZ, digits31 + L'\0', 12345u},
      {"32 units and terminator overflow the buffer", REG_SZ, L'0' + digits31 + L'\0', std::nullopt},
      {"NUL-padded past the buffer", REG_SZ, L"7601"s + std::wstring(40, L'\0'), std::nullopt},
      {"empty", REG_SZ, L"\0"s, std::nullopt},
      {"not a number", REG_SZ, L"Windows 10\0"s, std::nullopt},
      {"negative", REG_SZ, L"-1\0"s, std::nullopt},
      {"list of texts is not plain text", REG_MULTI_SZ, L"7601\0\0"s, std::nullopt},
      {"number stored as a DWORD", REG_DWORD, std::wstring{L'\x1DB1', L'\0'}, std::nullopt},
      {"binary data is not text", REG_BINARY, L"7601"s, std::nullopt},
  };
  for (const StoredCase& c : cases) {
    // Each case overwrites the same value. A failed write ends the test, since the reader would
    // otherwise be judged on the data of the case before.
    ASSERT_EQ(key.set(L"Build", c.type, c.data), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(corvanth::os::win32::read_registry_build_number(HKEY_CURRENT_USER,
                                                              L"Software\\Corvanth tests\\build number", L"Build"),
              c.expected)
        << c.name;
  }

  // A missing value in a key that exists and, after it, a missing key both read as nullopt, the
  // same result as unusable data.
  EXPECT_EQ(corvanth::os::win32::read_registry_build_number(HKEY_CURRENT_USER,
                                                            L"Software\\Corvanth tests\\build number", L"Missing"),
            std::nullopt);
  EXPECT_EQ(corvanth::os::win32::read_registry_build_number(HKEY_CURRENT_USER, L"Software\\Corvanth tests\\missing",
                                                            L"Build"),
            std::nullopt);
}

}  // namespace
