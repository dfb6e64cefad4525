/*
 * The constructor starts the host with two pipes as its standard input and output, then blocks
 * until the host prints its two handles. Tests use those handles, window and control, to send
 * messages across processes. Both stay null if the start or the handshake fails, so a test checks
 * control first. The destructor ends the host's input, waits for its exit and then lets go of the
 * remaining handles.
 */
#pragma once
// The edit-host program beside the test program (helpers/edit_host.cpp): a
// window of another process with one focused edit control. Its input pipe
// stays open while the object lives; closing it ends the program.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace corvanth::wintest {

class EditHost {
 public:
  // class_name: EDIT or RICHEDIT20W; style: extra control style bits.
  EditHost(const std::wstring& class_name, DWORD style, DWORD start, DWORD end, DWORD stall_ms = 0,
           wchar_t password_char = 0) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child_, &inherit, 0) || !CreatePipe(&from_child_, &child_out, &inherit, 0)) return;
    // The host may inherit only its own pipe ends. If it also held the writing end of its input,
    // closing to_child_ here would never show it an end of input.
    SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    // Keeps the folder with its last separator: C:\t\tests.exe gives C:\t\edit-host.exe.
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"edit-host.exe";
    wchar_t arguments[128];
    // Style and password character go in hexadecimal, the rest in decimal: EDIT, ES_PASSWORD, 0, 3
    // becomes " EDIT 20 0 3 0 0".
    std::swprintf(arguments, 128, L" %ls %lx %lu %lu %lu %x", class_name.c_str(), static_cast<unsigned long>(style),
                  static_cast<unsigned long>(start), static_cast<unsigned long>(end),
                  static_cast<unsigned long>(stall_ms), static_cast<unsigned>(password_char));
    std::wstring command = L"\"" + path + L"\"" + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_))
      CloseHandle(process_.hThread);
    else
      process_.hProcess = nullptr;
    // With these copies closed the host alone holds its ends, so its exit breaks the pipe and
    // read_handles stops early.
    CloseHandle(child_in);
    CloseHandle(child_out);
    read_handles();
  }
  EditHost(const EditHost&) = delete;
  EditHost& operator=(const EditHost&) = delete;
  ~EditHost() {
    // Must come before the wait, since the end of input is what tells the host to quit.
    if (to_child_) CloseHandle(to_child_);
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 10'000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
    }
    if (from_child_) CloseHandle(from_child_);
  }

  HWND window = nullptr;
  HWND control = nullptr;

 private:
  // The line "<window> <control>", waited for at most 10 s (only ever
  // reached when the program failed to start).
  void read_handles() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
      DWORD available = 0;
      // ReadFile on an empty pipe would block past the deadline, so the loop first asks how much
      // is there.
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
    unsigned long long w = 0, c = 0;
    // Both numbers must parse, or both handles stay null.
    if (std::sscanf(text.c_str(), "%llx %llx", &w, &c) == 2) {
      window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(w));
      control = reinterpret_cast<HWND>(static_cast<UINT_PTR>(c));
    }
  }

  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  PROCESS_INFORMATION process_{};
};

}  // namespace corvanth::wintest
