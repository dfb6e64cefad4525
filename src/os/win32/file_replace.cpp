// Windows file replacement: a temporary file beside with the old file's
// attributes, WriteFile and FlushFileBuffers, then MoveFileExW over the old
// file with write-through so the rename is on the disk when it answers.
// The temporary file takes the folder's inherited permissions, which are the
// old file's unless someone gave that one its own.
#include "os/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Answers the error code of a failed close, 0 on success.
  DWORD close() {
    if (!valid()) return 0;
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? 0 : ::GetLastError();
  }

 private:
  HANDLE handle_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The attributes a new file can be given and that the old one's should pass on.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A settings folder holds a handful of entries; one that holds more than
// this is not searched to its end.
constexpr int kMostEntriesLookedAt = 10000;

// A name no other writer in this or another process picks at the same time.
std::filesystem::path next_temporary(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  return temporary_beside(path, ::GetCurrentProcessId(), counter.fetch_add(1));
}

// "\\?\C:\x" -> "C:\x" and "\\?\UNC\host\share" -> "\\host\share": the
// plain forms, which every path operation reads the same way.
std::wstring without_long_prefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The file a link (a reparse point) leads to, so that the link stays and
// the file behind it is replaced; the path as given for anything else.
// Nothing for a link that leads nowhere.
std::optional<std::filesystem::path> followed(const std::filesystem::path& given) {
  const DWORD attributes = ::GetFileAttributesW(given.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return given;
  FileHandle target(::CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return given;
  }
  std::wstring final_path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD length = ::GetFinalPathNameByHandleW(target.get(), final_path.data(),
                                                     static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return given;
    if (length < final_path.size()) {
      final_path.resize(length);
      return without_long_prefix(std::move(final_path));
    }
    final_path.resize(length);  // the answer counted the terminator too
  }
  return given;
}

DWORD write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

}  // namespace

std::string os_error_text(int error_number) {
  const std::string number = " (os error " + std::to_string(error_number) + ")";
  wchar_t* message = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length && message ? std::wstring(message, length) : std::wstring();
  if (message) ::LocalFree(message);
  // The system's sentences end with a full stop and a line break; the
  // number follows directly, as on POSIX.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "Unknown error" + number;
  return win32::to_utf8(text) + number;
}

// What `path` is when it is there but no file on a disk: a folder, or a
// device or pipe (GetFileType); nothing for a file or nothing at all.
std::optional<std::string_view> not_a_disk_file(const std::filesystem::path& path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
  FileHandle opened(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid()) return std::nullopt;
  switch (::GetFileType(opened.get())) {
    case FILE_TYPE_DISK: return std::nullopt;
    case FILE_TYPE_PIPE: return "a named pipe";
    case FILE_TYPE_CHAR: return "a device";
    default: return "something other than a file";
  }
}

std::optional<std::string> replace_file(const std::filesystem::path& given, std::string_view bytes) {
  const std::optional<std::filesystem::path> link_target = followed(given);
  if (!link_target) return not_a_file_text("a link to nothing");
  const std::filesystem::path& path = *link_target;
  const DWORD old_attributes = ::GetFileAttributesW(path.c_str());
  // Renaming over a folder or a device would replace what is no settings
  // file at all; only a file on a disk is replaced.
  if (auto what = not_a_disk_file(path, old_attributes)) return not_a_file_text(*what);
  // A file the user made read-only stays as it is, as it would for a write in place.
  if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY))
    return os_error_text(ERROR_ACCESS_DENIED);
  const DWORD kept = old_attributes == INVALID_FILE_ATTRIBUTES ? 0 : old_attributes & kKeptAttributes;

  const std::filesystem::path temporary = next_temporary(path);
  FileHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                kept ? kept : FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return os_error_text(static_cast<int>(::GetLastError()));
  auto give_up = [&](DWORD error) {
    file.close();
    ::DeleteFileW(temporary.c_str());
    return os_error_text(static_cast<int>(error));
  };
  if (DWORD error = write_all(file.get(), bytes)) return give_up(error);
  if (!::FlushFileBuffers(file.get())) return give_up(::GetLastError());
  if (DWORD error = file.close()) return give_up(error);
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return give_up(::GetLastError());
  return std::nullopt;
}

std::optional<std::string> make_private_folder(const std::filesystem::path& folder) {
  // The folders of a user's profile are that user's own already.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return os_error_text(error);
  return std::nullopt;
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  FindHandle search(
      ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) return;
  int seen = 0;
  do {
    // Only plain files: a folder or a link named like a temporary file is
    // none of replace_file's making.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const std::filesystem::path name(found.cFileName);
    if (is_temporary_name(name)) ::DeleteFileW((folder / name).c_str());
  } while (++seen < kMostEntriesLookedAt && ::FindNextFileW(search.get(), &found));
}

}  // namespace corvanth::os
