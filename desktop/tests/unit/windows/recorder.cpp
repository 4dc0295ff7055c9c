// A stand-in handler for URL schemes in the test prefix: appends its first
// argument, as UTF-8, and a line end to the file named by UVO_RECORDER_LOG.

#include <windows.h>

#include <string>

#include "win32_text.h"

int wmain(int argc, wchar_t** argv)
{
    wchar_t log[MAX_PATH];
    if (argc < 2 || ::GetEnvironmentVariableW(L"UVO_RECORDER_LOG", log, MAX_PATH) == 0)
        return 2;
    std::string const line = uvo::windows_backend::narrow(argv[1]) + "\n";
    HANDLE const file = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
}
