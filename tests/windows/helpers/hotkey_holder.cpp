// Another program holding a global hotkey, for the hotkey tests: registers
// Ctrl+Alt+A for its own thread, prints "held" (or "refused N" with the
// Windows error) and keeps it until its standard input closes.
#include <windows.h>

#include <cstdio>

int main() {
  if (!RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'A')) {
    std::printf("refused %lu\n", GetLastError());
    std::fflush(stdout);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  UnregisterHotKey(nullptr, 1);
  return 0;
}
