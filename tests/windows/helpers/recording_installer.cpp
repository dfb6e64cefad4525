// A small installer of our own for the update tests: it writes its command
// line to the file named by CORVANTH_TEST_INSTALLER_RECORD and ends, as a
// passive installer would once done.
#include <windows.h>

#include <cwchar>

int wmain() {
  wchar_t record[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"CORVANTH_TEST_INSTALLER_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const wchar_t* line = GetCommandLineW();
  DWORD wrote = 0;
  WriteFile(file, line, static_cast<DWORD>(std::wcslen(line) * sizeof(wchar_t)), &wrote, nullptr);
  CloseHandle(file);
  return 0;
}
