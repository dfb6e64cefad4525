// Key injection (SendInput, tagged with the input marker) and the key
// state (GetAsyncKeyState) on Windows.
#include <windows.h>

#include <vector>

#include "os/input.h"

namespace corvanth::os {

namespace {

class Win32Keyboard final : public Keyboard {
 public:
  // All strokes go in with one SendInput call, which keeps them in order and stops the user's own
  // typing from landing between them. KEYEVENTF_SCANCODE is not set, so wVk decides the key and
  // the zero wScan is ignored.
  void send(const std::vector<KeyStroke>& strokes) override {
    std::vector<INPUT> inputs(strokes.size());
    for (std::size_t i = 0; i < strokes.size(); ++i) {
      inputs[i].type = INPUT_KEYBOARD;
      inputs[i].ki.wVk = strokes[i].key;
      inputs[i].ki.wScan = 0;
      inputs[i].ki.dwFlags = strokes[i].up ? KEYEVENTF_KEYUP : 0;
      inputs[i].ki.time = 0;
      inputs[i].ki.dwExtraInfo = kInputMarker;
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }

  // The high bit says the key is down now; the low bit, a press since an earlier call, is masked
  // off.
  bool is_down(std::uint16_t key) override { return (GetAsyncKeyState(key) & 0x8000) != 0; }
  bool shortcut_key_held() override { return false; }
  bool needs_menu_mask() const override { return true; }
};

}  // namespace

Keyboard& system_keyboard() {
  static Win32Keyboard keyboard;
  return keyboard;
}

}  // namespace corvanth::os
