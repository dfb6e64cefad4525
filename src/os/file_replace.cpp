// The temporary file names both platforms' replace_file share, so that the
// writer and remove_stale_temporaries always agree on them.
#include "os/file_replace.h"

#include <string>

namespace corvanth::os {

namespace {

// A number as std::to_string writes it: digits, no sign, no leading zero,
// and no more than a 64-bit number has.
template <typename Char>
bool is_number(std::basic_string_view<Char> text) {
  if (text.empty() || text.size() > 20) return false;
  if (text.size() > 1 && text.front() == Char('0')) return false;
  for (Char c : text)
    if (c < Char('0') || c > Char('9')) return false;
  return true;
}

// "." + a non-empty file name + ".tmp-" + number + "-" + number. The file
// name may itself hold ".tmp-", so the suffix is read from the end.
template <typename Char>
bool matches(std::basic_string_view<Char> name) {
  const std::size_t dash = name.rfind(Char('-'));
  if (dash == name.npos || !is_number(name.substr(dash + 1))) return false;
  const std::basic_string_view<Char> before = name.substr(0, dash);
  constexpr Char marker[] = {Char('.'), Char('t'), Char('m'), Char('p'), Char('-'), Char(0)};
  const std::size_t at = before.rfind(marker);
  if (at == before.npos || !is_number(before.substr(at + 5))) return false;
  return at >= 2 && name.front() == Char('.');
}

}  // namespace

std::string not_a_file_text(std::string_view what) {
  return "it is " + std::string(what) + ", not a regular file, so it is not replaced";
}

std::filesystem::path temporary_beside(const std::filesystem::path& file, std::uint64_t process_id,
                                       std::uint64_t counter) {
  std::filesystem::path name = ".";
  name += file.filename();
  name += ".tmp-" + std::to_string(process_id) + "-" + std::to_string(counter);
  return file.parent_path() / name;
}

bool is_temporary_name(const std::filesystem::path& file_name) {
  using Char = std::filesystem::path::value_type;
  return matches(std::basic_string_view<Char>(file_name.native()));
}

}  // namespace corvanth::os
