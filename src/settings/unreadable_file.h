#pragma once
// A file of the user's (settings.json, player.json) that is there but cannot
// be read is never written over and lost: a whole copy of it is kept beside
// it first, "settings.json.unreadable-2026-05-20", and the person is told
// which file was set aside and why. Free of state; the callers hold the lock
// that serialises the file's writes.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace corvanth {

// What a path names, its links followed.
enum class PathKind { Missing, File, Other };
struct PathFacts {
  PathKind kind = PathKind::Missing;
  // For Other: what it is, as the person is told ("a named pipe", "a folder",
  // "a link to nothing"…).
  std::string what;
};
PathFacts path_facts(const std::filesystem::path& path);

// The day a copy is named by, YYYY-MM-DD (UTC).
std::string copy_date(std::chrono::system_clock::time_point now);

struct KeptCopy {
  std::string name;    // the copy's file name, beside the file
  bool fresh = false;  // made now, not one kept earlier with the same bytes
};

// Copies `file` whole, byte for byte, beside it as "<name>.unreadable-<date>"
// (or "-2", "-3"… after it when that name is taken; a name is never written
// over). An earlier copy with the same bytes is answered instead of a new
// one, so a file that stays unreadable is kept once. The copy is private
// to the user. Answers the copy, or the system's text of the failure.
std::variant<KeptCopy, std::string> keep_copy_beside(const std::filesystem::path& file, std::string_view date);

// What a file that could not be read means for the next write over it.
struct UnreadableFile {
  // One sentence for the settings window's problem banner and the activity
  // list: the file, what became of it, and why it could not be read.
  std::string text;
  bool may_write = false;  // it is kept (or is no file at all): writing cannot lose it
  bool fresh = false;      // a copy was made just now
};

// Keeps `file` (which could not be read because `why`) beside it when it is
// a file, and words what the person is told; `defaults` names what is used
// instead ("its default settings"). Something other than a file is not
// copied; the writer refuses it anyway (os::replace_file).
UnreadableFile keep_unreadable(const std::filesystem::path& file, std::string_view why, std::string_view defaults,
                               std::chrono::system_clock::time_point now);

}  // namespace corvanth
