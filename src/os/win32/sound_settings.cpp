// The microphone privacy page of Windows' settings, by its settings address.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>

#include "os/sound_settings.h"

namespace corvanth::os {
namespace {

constexpr const wchar_t* kMicrophonePrivacy = L"ms-settings:privacy-microphone";

class WindowsSoundSettings final : public SoundSettings {
 public:
  std::optional<std::string> which() override { return std::string("ms-settings:privacy-microphone"); }

  bool open() override {
    // The shell may hand the address to a COM handler, so COM must be up on
    // this thread; ShellExecuteW reports success with a value above 32.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", kMicrophonePrivacy, nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    return result > 32;
  }
};

}  // namespace

SoundSettings& system_sound_settings() {
  static WindowsSoundSettings settings;
  return settings;
}

}  // namespace corvanth::os
