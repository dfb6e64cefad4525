#pragma once
// A registry key that a test creates and removes again, together with every
// parent key it had to create. Keys are marked so that a run that crashed
// before cleaning up does not leave a stale key that fools the next run.
#include <windows.h>

#include <string>
#include <string_view>

namespace corvanth::wintest {

class ScratchKey {
 public:
  ScratchKey(HKEY root, std::wstring path) : root_(root) {
    HKEY existing = nullptr;
    if (RegOpenKeyExW(root_, path.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
      const bool ours = RegQueryValueExW(existing, kMarker, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
      RegCloseKey(existing);
      if (!ours) {
        preexisting_ = true;  // someone else's key: never write to it or delete it
        return;
      }
      RegDeleteTreeW(root_, path.c_str());
    }
    // Remember the outermost key that is about to be created: removing it removes the rest.
    for (std::size_t end = path.find(L'\\'); ; end = path.find(L'\\', end + 1)) {
      const std::wstring prefix = path.substr(0, end);
      HKEY probe = nullptr;
      if (RegOpenKeyExW(root_, prefix.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) {
        created_ = prefix;
        break;
      }
      RegCloseKey(probe);
      if (end == std::wstring::npos) break;
    }
    if (RegCreateKeyExW(root_, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    const DWORD one = 1;
    RegSetValueExW(key_, kMarker, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  }
  ~ScratchKey() {
    if (key_) RegCloseKey(key_);
    if (!created_.empty()) RegDeleteTreeW(root_, created_.c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  // Null when the key belongs to someone else or could not be made.
  HKEY get() const { return key_; }
  bool preexisting() const { return preexisting_; }

  // Stores `data` as given (its length is exact, so NULs inside or at the end stay).
  LSTATUS set(const wchar_t* name, DWORD type, std::wstring_view data) const {
    return RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  }

 private:
  static constexpr wchar_t kMarker[] = L"corvanth-test-scratch";
  HKEY root_;
  HKEY key_ = nullptr;
  std::wstring created_;
  bool preexisting_ = false;
};

inline bool key_exists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace corvanth::wintest
