#pragma once
// Rewriting a file so that a crash, a full disk or a power cut in the middle
// never leaves half of it: the new bytes go to a temporary file in the same
// folder, are flushed to the disk, and the temporary file is renamed over the
// old one. A reader sees the old content or the new, nothing in between.
// A kill in the middle can leave the temporary file; remove_stale_temporaries
// clears those at the next start.
//
// Any thread; two threads must not replace the same file at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvanth::os {

// Answers nothing on success, else the system's description of the failed
// step with its error number. The folder must exist. On failure the old file
// is untouched and no temporary file is left behind. The files are private:
// a new one is readable by its owner alone (0600), and an existing one keeps
// its owner's permission bits but loses any access of the group and others
// (on Windows: its attributes, and the folder's permissions). A read-only one
// is refused, and a symbolic link is followed so that the file it points to
// is the one replaced. Only a regular file (or a link to one) is replaced:
// a named pipe, a device, a folder, a socket or a link to nothing is
// refused (not_a_file_text) and left as it is.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// replace_file's refusal of something that is not a regular file: `what` is
// "a named pipe", "a device", "a folder", "a socket" or "a link to nothing".
std::string not_a_file_text(std::string_view what);

// "Permission denied (os error 13)": how a failed file operation is told.
// The number is errno on POSIX and a Win32 error code on Windows.
std::string os_error_text(int error_number);

// The same form for an error the standard library reports, whatever its category.
inline std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// Makes `folder` (and any folder missing above it) private to the user: what
// is created is 0700, and `folder` itself, when it exists and is the user's
// own, loses any access of the group and others. Windows: the folders are
// created (a profile's folders are the user's own already). Answers the
// system's text of a failure.
std::optional<std::string> make_private_folder(const std::filesystem::path& folder);

// Removes the temporary files replace_file left in `folder` when a write was
// cut off by a kill: regular files named exactly as temporary_beside names
// them. Nothing else goes, links named like one included; no link is followed
// and no subfolder entered. Errors are ignored. Call it before this process
// writes to the folder, since a write in progress there looks the same.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Where replace_file writes before the rename: beside `file`, named
// "." + file name + ".tmp-" + process id + "-" + counter
// (".settings.json.tmp-1234-0"), a name no other writer picks at the same time.
std::filesystem::path temporary_beside(const std::filesystem::path& file, std::uint64_t process_id,
                                       std::uint64_t counter);
// True for exactly the file names temporary_beside makes.
bool is_temporary_name(const std::filesystem::path& file_name);

}  // namespace corvanth::os
