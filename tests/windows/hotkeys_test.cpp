// The hotkey service on user32 under Wine: RegisterHotKey on the service's
// own window, calls from many threads, "taken" while another process holds
// the keys, and a press made with SendInput reaching the handler on the
// service's thread. The service is one per process: each test uses names
// and keys of its own and lets them go again.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/hotkeys.h"
#include "snip/snip.h"

namespace {

using namespace std::chrono_literals;
using corvanth::os::Chord;
using corvanth::os::HotkeyEvent;
using corvanth::os::KeyState;
using corvanth::os::Refused;
using corvanth::os::system_hotkeys;

constexpr auto kBoundedWait = 10s;  // only ever reached when the service is broken

// What the handler heard, and on which thread.
class Heard {
 public:
  void install() {
    system_hotkeys().on_event([this](const HotkeyEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    });
  }
  ~Heard() { system_hotkeys().on_event(nullptr); }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBoundedWait, [&] { return events_.size() >= count; });
  }
  std::vector<HotkeyEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HotkeyEvent> events_;
  std::vector<std::thread::id> threads_;
};

// Presses and releases the chord's keys in one SendInput call.
void press(const Chord& chord) {
  std::vector<WORD> keys;
  if (chord.ctrl) keys.push_back(VK_CONTROL);
  if (chord.alt) keys.push_back(VK_MENU);
  if (chord.shift) keys.push_back(VK_SHIFT);
  keys.push_back(chord.key);
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    inputs.push_back(input);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = *it;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

// The hotkey-holder program beside this one, with pipes for its input and output.
class Holder {
 public:
  Holder() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child_, &inherit, 0) || !CreatePipe(&from_child_, &child_out, &inherit, 0)) return;
    SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"hotkey-holder.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + path + L"\"";
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_))
      CloseHandle(process_.hThread);
    else
      process_.hProcess = nullptr;
    CloseHandle(child_in);
    CloseHandle(child_out);
  }
  ~Holder() {
    let_go();
    if (from_child_) CloseHandle(from_child_);
    if (process_.hProcess) CloseHandle(process_.hProcess);
  }

  // The first line the holder printed; empty when none came in time.
  std::string line() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kBoundedWait;
    while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
      DWORD available = 0;
      if (!PeekNamedPipe(from_child_, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        Sleep(20);
        continue;
      }
      char buffer[64];
      DWORD read = 0;
      if (!ReadFile(from_child_, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) break;
      text.append(buffer, read);
    }
    const auto end = text.find_first_of("\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end);
  }

  // Closes the holder's input and waits for it to end; true once it has.
  bool let_go() {
    if (to_child_) {
      CloseHandle(to_child_);
      to_child_ = nullptr;
    }
    return process_.hProcess && WaitForSingleObject(process_.hProcess, 10'000) == WAIT_OBJECT_0;
  }

 private:
  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  PROCESS_INFORMATION process_{};
};

TEST(Hotkeys, ASendInputPressReachesTheHandlerOnTheServiceThread) {
  Heard heard;
  heard.install();
  const Chord chord{'S', true, true, false};
  ASSERT_EQ(system_hotkeys().register_hotkey("read", chord), std::nullopt);
  EXPECT_EQ(system_hotkeys().registered("read"), chord);
  EXPECT_TRUE(system_hotkeys().is_registered(chord));

  press(Chord{'S', true, false, false});  // Ctrl+S alone is not ours
  press(chord);
  ASSERT_TRUE(heard.wait_for(1));
  const auto events = heard.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "read");
  EXPECT_EQ(events[0].chord, chord);
  EXPECT_EQ(events[0].state, KeyState::Pressed);
  EXPECT_NE(heard.threads()[0], std::this_thread::get_id());

  // Unregistered, the keys are free again for anyone.
  system_hotkeys().unregister_hotkey("read");
  EXPECT_EQ(system_hotkeys().registered("read"), std::nullopt);
  EXPECT_FALSE(system_hotkeys().is_registered(chord));
  ASSERT_TRUE(RegisterHotKey(nullptr, 0x7001, MOD_CONTROL | MOD_ALT, 'S'));
  UnregisterHotKey(nullptr, 0x7001);
}

TEST(Hotkeys, KeysAnotherProcessHoldsAreTakenUntilItLetsGo) {
  const Chord chord{'A', true, true, false};
  Holder holder;
  ASSERT_EQ(holder.line(), "held");
  const auto refused = system_hotkeys().register_hotkey("ask", chord);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->why, Refused::Why::Taken) << refused->detail;
  EXPECT_EQ(system_hotkeys().registered("ask"), std::nullopt);

  ASSERT_TRUE(holder.let_go());
  EXPECT_EQ(system_hotkeys().register_hotkey("ask", chord), std::nullopt);
  system_hotkeys().unregister_hotkey("ask");
}

TEST(Hotkeys, ANameMovesToOtherKeysAndKeysBelongToOneName) {
  const Chord first{'7', true, true, true};
  const Chord second{0x76, true, false, true};  // Ctrl+Shift+F7
  ASSERT_EQ(system_hotkeys().register_hotkey("grab", first), std::nullopt);
  ASSERT_EQ(system_hotkeys().register_hotkey("grab", second), std::nullopt);
  EXPECT_EQ(system_hotkeys().registered("grab"), second);
  EXPECT_FALSE(system_hotkeys().is_registered(first)) << "the old keys are let go";
  ASSERT_TRUE(RegisterHotKey(nullptr, 0x7002, MOD_CONTROL | MOD_ALT | MOD_SHIFT, '7'));
  UnregisterHotKey(nullptr, 0x7002);

  const auto refused = system_hotkeys().register_hotkey("other", second);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->why, Refused::Why::Failed);
  EXPECT_EQ(system_hotkeys().registered("grab"), second);
  system_hotkeys().unregister_hotkey("grab");
  system_hotkeys().unregister_hotkey("nothing here");  // ignored
}

TEST(Hotkeys, CallsFromManyThreadsAreCarriedOutOnTheServiceThread) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &failures] {
      const Chord chord{static_cast<std::uint16_t>(0x70 + i), true, true, true};  // Ctrl+Alt+Shift+F1..F8
      const std::string name = "thread-" + std::to_string(i);
      for (int round = 0; round < 20; ++round) {
        if (system_hotkeys().register_hotkey(name, chord)) ++failures[i];
        if (system_hotkeys().registered(name) != chord) ++failures[i];
        system_hotkeys().unregister_hotkey(name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// The snip's Esc: registered once however often a snip asks, heard as a
// press of Esc alone, and let go with the snip.
TEST(Hotkeys, TheSnipsEscIsTakenOnceHeardAndLetGo) {
  Heard heard;
  heard.install();
  const Chord esc{corvanth::os::kEscapeKey, false, false, false};
  corvanth::register_snip_escape(system_hotkeys());
  corvanth::register_snip_escape(system_hotkeys());
  EXPECT_EQ(system_hotkeys().registered(corvanth::kSnipEscapeName), esc);
  press(esc);
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.events()[0].name, std::string(corvanth::kSnipEscapeName));
  EXPECT_EQ(heard.events()[0].chord, esc);
  corvanth::unregister_snip_escape(system_hotkeys());
  EXPECT_EQ(system_hotkeys().registered(corvanth::kSnipEscapeName), std::nullopt);
  EXPECT_FALSE(system_hotkeys().is_registered(esc));
  corvanth::unregister_snip_escape(system_hotkeys());  // nothing held: nothing happens
}

}  // namespace
