// Updates on Windows: the installer is written to a private file in the
// user's temporary folder, held open against writers from creation to
// launch, and started detached in the passive install mode.
#include "os/self_update.h"

#include <windows.h>

#include <vector>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

using win32::to_utf8;
using win32::to_wide;

constexpr std::wstring_view kFolderName = L"Corvanth-updates";
constexpr std::wstring_view kPartSuffix = L".part.exe";

std::string error_text(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

std::wstring update_folder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring folder = std::wstring(temp, length) + std::wstring(kFolderName);
  CreateDirectoryW(folder.c_str(), nullptr);  // in the user's own temporary folder
  return folder;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos && name != "." && name != "..";
}

// Writers are shut out for as long as the handle is held; readers (the
// launch itself) and renames are let in.
HANDLE open_held(const std::wstring& path, DWORD disposition, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WinStagedFile final : public StagedFile {
 public:
  WinStagedFile(HANDLE file, std::wstring path) : file_(file), path_(std::move(path)) {}
  ~WinStagedFile() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  std::string path() const override { return to_utf8(path_); }
  const std::wstring& wide_path() const { return path_; }
  bool append(std::string_view bytes) override {
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file_, end, nullptr, FILE_END)) return false;
    while (!bytes.empty()) {
      DWORD wrote = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!WriteFile(file_, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
      bytes.remove_prefix(wrote);
      size_ += wrote;
    }
    return true;
  }
  std::uint64_t size() const override { return size_; }
  // Once written, the file is held for reading only, still shutting writers
  // out: a handle with write access would keep the installer from starting.
  // A writer that slipped in while the handles changed is either still
  // there (the new handle cannot be had) or already done, and then what it
  // wrote fails the check that reads through the new handle.
  bool sync() override {
    if (file_ == INVALID_HANDLE_VALUE || !FlushFileBuffers(file_)) return false;
    CloseHandle(file_);
    file_ = open_held(path_, OPEN_EXISTING, GENERIC_READ | DELETE);
    return file_ != INVALID_HANDLE_VALUE;
  }
  std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file_, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
      return std::nullopt;
    }
    return static_cast<std::size_t>(got);
  }
  bool keep_as(std::string_view name) override {
    if (!plain_name(name) || discarded_) return false;
    const std::size_t slash = path_.rfind(L'\\');
    const std::wstring target = path_.substr(0, slash + 1) + to_wide(name);
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
    path_ = target;
    return true;
  }
  void discard() override {
    if (discarded_) return;
    discarded_ = true;
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    DeleteFileW(path_.c_str());
  }
  HANDLE handle() const { return file_; }

 private:
  HANDLE file_;
  std::wstring path_;
  std::uint64_t size_ = 0;
  bool discarded_ = false;
};

class WinSelfUpdate final : public SelfUpdate {
 public:
  UpdatePlace place() override {
    // Looked up at run time: mingw-w64 declares no GetCurrentPackageFullName,
    // and a system without it has no package identity either.
    using Query = LONG(WINAPI*)(UINT32*, PWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto query = kernel ? reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetCurrentPackageFullName")))
                        : nullptr;
    if (!query) return UpdatePlace::Updatable;
    UINT32 length = 0;
    // Without package identity the answer is APPMODEL_ERROR_NO_PACKAGE (15700).
    return query(&length, nullptr) == APPMODEL_ERROR_NO_PACKAGE ? UpdatePlace::Updatable : UpdatePlace::Packaged;
  }

  std::variant<std::unique_ptr<StagedFile>, std::string> create() override {
    const std::wstring folder = update_folder();
    if (folder.empty()) return std::string("the temporary folder is unknown");
    for (int attempt = 0; attempt < 16; ++attempt) {
      LARGE_INTEGER counter{};
      QueryPerformanceCounter(&counter);
      const std::wstring path = folder + L"\\update-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(counter.QuadPart) + std::wstring(kPartSuffix);
      HANDLE file = open_held(path, CREATE_NEW, GENERIC_READ | GENERIC_WRITE | DELETE);
      if (file != INVALID_HANDLE_VALUE) return std::unique_ptr<StagedFile>(new WinStagedFile(file, path));
      if (GetLastError() != ERROR_FILE_EXISTS) return error_text("could not create the update file");
    }
    return std::string("could not create the update file");
  }

  std::unique_ptr<StagedFile> open_kept(std::string_view name) override {
    if (!plain_name(name)) return nullptr;
    const std::wstring path = update_folder() + L"\\" + to_wide(name);
    HANDLE file = open_held(path, OPEN_EXISTING, GENERIC_READ | DELETE);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<StagedFile>(new WinStagedFile(file, path));
  }

  bool write_note(std::string_view name, std::string_view text) override {
    if (!plain_name(name)) return false;
    const std::wstring path = update_folder() + L"\\" + to_wide(name);
    const std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const bool written = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
                         wrote == text.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!written || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(temporary.c_str());
      return false;
    }
    return true;
  }

  std::optional<std::string> read_note(std::string_view name, std::size_t limit) override {
    auto file = open_kept(name);
    if (!file) return std::nullopt;
    std::string text(limit + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
      auto got = file->read_at(have, text.data() + have, text.size() - have);
      if (!got) return std::nullopt;
      if (*got == 0) break;
      have += *got;
    }
    if (have > limit) return std::nullopt;
    text.resize(have);
    return text;
  }

  void remove(std::string_view name) override {
    if (plain_name(name)) DeleteFileW((update_folder() + L"\\" + to_wide(name)).c_str());
  }

  void remove_leftovers() override {
    const std::wstring folder = update_folder();
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\update-*" + std::wstring(kPartSuffix)).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  std::optional<std::string> install(StagedFile& staged, std::string_view install_mode) override {
    auto* file = dynamic_cast<WinStagedFile*>(&staged);
    if (!file) return std::string("the update file is not one of ours");
    // The handle, held since the download, keeps every writer out until the
    // installer has started from the file that was checked.
    std::wstring command = L"\"" + file->wide_path() + L"\"";
    // Passive: the installer shows its progress, asks nothing, and starts Corvanth again.
    if (install_mode == "passive") command += L" /P /R";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    if (!CreateProcessW(file->wide_path().c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
      return error_text("could not start the installer");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return std::nullopt;
  }

  std::string restart() override { return "the installer starts Corvanth again"; }
};

}  // namespace

SelfUpdate& system_self_update() {
  static WinSelfUpdate self_update;
  return self_update;
}

}  // namespace corvanth::os
