// A stand-in handler for URL schemes and file types in the test prefix:
// appends its first argument, as UTF-8, and a line end to the file named by
// UVO_RECORDER_LOG; started with no argument (a copy run as a program), its
// own path.

#include <windows.h>

#include <string>

#include "win32_text.h"

int wmain(int argc, wchar_t** argv)
{
    wchar_t log[MAX_PATH];
    if (argc < 1 || ::GetEnvironmentVariableW(L"UVO_RECORDER_LOG", log, MAX_PATH) == 0)
        return 2;
    wchar_t self[MAX_PATH];
    DWORD const self_length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring const recorded = argc >= 2 ? std::wstring(argv[1]) : std::wstring(self, self_length);
    std::string const line = uvo::windows_backend::narrow(recorded) + "\n";
    HANDLE const file = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
}
