#include "settings/unreadable_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "os/file_replace.h"

namespace corvanth {

namespace fs = std::filesystem;

namespace {

// A settings folder holds a handful of entries; one that holds more than
// this is not searched to its end for an earlier copy.
constexpr int kMostEntriesLookedAt = 10000;
// Copies of one file kept on one day.
constexpr int kMostCopiesADay = 100;

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const auto size = fs::file_size(a, error);
  if (error || fs::file_size(b, error) != size || error) return false;
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  if (!left || !right) return false;
  std::array<char, 64 * 1024> one{}, other{};
  for (;;) {
    left.read(one.data(), one.size());
    right.read(other.data(), other.size());
    const std::streamsize got = left.gcount();
    if (got != right.gcount() || !std::equal(one.begin(), one.begin() + got, other.begin())) return false;
    if (got < static_cast<std::streamsize>(one.size())) return !left.bad() && !right.bad();
  }
}

}  // namespace

PathFacts path_facts(const fs::path& path) {
  std::error_code error;
  const fs::file_status link = fs::symlink_status(path, error);
  if (link.type() == fs::file_type::not_found) return {PathKind::Missing, {}};
  if (error) return {PathKind::Other, "a file Corvanth may not look at (" + os::os_error_text(error) + ")"};
  const fs::file_status target = fs::status(path, error);
  switch (target.type()) {
    case fs::file_type::regular: return {PathKind::File, {}};
    case fs::file_type::not_found: return {PathKind::Other, "a link to nothing"};
    case fs::file_type::directory: return {PathKind::Other, "a folder"};
    case fs::file_type::fifo: return {PathKind::Other, "a named pipe"};
    case fs::file_type::socket: return {PathKind::Other, "a socket"};
    case fs::file_type::block:
    case fs::file_type::character: return {PathKind::Other, "a device"};
    default:
      if (error) return {PathKind::Other, "a file Corvanth may not look at (" + os::os_error_text(error) + ")"};
      return {PathKind::Other, "something other than a file"};
  }
}

std::string copy_date(std::chrono::system_clock::time_point now) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

std::variant<KeptCopy, std::string> keep_copy_beside(const fs::path& file, std::string_view date) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string prefix = file.filename().string() + ".unreadable-";
  std::error_code error;
  // A copy kept earlier (another start, another day) with the same bytes.
  fs::directory_iterator entries(folder, error);
  int seen = 0;
  for (; !error && entries != fs::directory_iterator() && seen < kMostEntriesLookedAt; entries.increment(error), ++seen) {
    std::string name;
    try {
      name = entries->path().filename().string();
    } catch (const std::exception&) {
      continue;  // a name this system cannot write as text is no copy of ours
    }
    std::error_code kind_error;
    if (name.rfind(prefix, 0) != 0 || !fs::is_regular_file(entries->symlink_status(kind_error))) continue;
    if (same_bytes(file, entries->path())) return KeptCopy{name, false};
  }
  for (int n = 1; n <= kMostCopiesADay; ++n) {
    const std::string name = prefix + std::string(date) + (n > 1 ? "-" + std::to_string(n) : std::string());
    const fs::path copy = folder / name;
    std::error_code taken;
    if (fs::symlink_status(copy, taken).type() != fs::file_type::not_found) continue;
    // Fails rather than writes over a name taken meanwhile.
    if (!fs::copy_file(file, copy, fs::copy_options::none, error)) {
      if (error == std::errc::file_exists) continue;
      std::error_code ignored;
      fs::remove(copy, ignored);
      return os::os_error_text(error);
    }
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    return KeptCopy{name, true};
  }
  return std::string("every name for a copy kept today is taken");
}

UnreadableFile keep_unreadable(const fs::path& file, std::string_view why, std::string_view defaults,
                               std::chrono::system_clock::time_point now) {
  const std::string name = file.filename().string();
  if (path_facts(file).kind != PathKind::File)
    return {"Corvanth can't read or save " + name + " and uses " + std::string(defaults) + ": " + std::string(why),
            true, false};
  auto kept = keep_copy_beside(file, copy_date(now));
  if (auto* error = std::get_if<std::string>(&kept))
    return {"Corvanth couldn't read " + name + " and uses " + std::string(defaults) +
                "; it won't write over the file before a copy of it can be kept (" + *error + "): " + std::string(why),
            false, false};
  const KeptCopy& copy = std::get<KeptCopy>(kept);
  return {"Corvanth couldn't read " + name + ", so it kept it as " + copy.name + " and uses " + std::string(defaults) +
              ": " + std::string(why),
          true, copy.fresh};
}

}  // namespace corvanth
