#pragma once
// Rewriting a file so that a crash, a full disk or a power cut in the middle
// never leaves half of it: the new bytes go to a temporary file in the same
// folder, are flushed to the disk, and the temporary file is renamed over the
// old one. A reader sees the old content or the new, nothing in between.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanth {

// Answers nothing on success, else the system's description of the failed
// step with its error number. The folder must exist. On failure the old file
// is untouched and no temporary file is left behind. An existing file keeps
// its permission bits, a read-only one is refused, and a symbolic link is
// followed so that the file it points to is the one replaced.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// "Permission denied (os error 13)": how a failed file operation is told.
std::string os_error_text(int error_number);

}  // namespace corvanth
