// uvo.exe's single-instance guard with a recording callback in place of the
// application: a first instance appends one JSON line to the file named by
// UVO_PROBE_LOG when it starts ({"first": [its arguments]}) and one for every
// hand-over it receives ({"cwd": ..., "args": [...]}); a second launch hands
// over exactly as uvo.exe does and ends with status 0. A first instance ends
// by itself after two minutes, so that no test leaves it running.

#include <windows.h>

#include <string>

#include <nlohmann/json.hpp>

#include <uvo/core/launch_forward.h>

#include "instance.h"
#include "process.h"
#include "win32_text.h"

namespace {

using namespace uvo::windows_backend;

void append_line(std::string const& line)
{
    wchar_t log[MAX_PATH];
    if (::GetEnvironmentVariableW(L"UVO_PROBE_LOG", log, MAX_PATH) == 0)
        return;
    std::string const text = line + "\n";
    HANDLE const file = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> const args = utf8_arguments(argc, argv);
    GuardNames const names = GuardNames::for_identifier(UVO_TEST_IDENTIFIER);
    auto claim = claim_instance(names, [](std::vector<std::string> const& forwarded, std::string const& cwd) {
        append_line(nlohmann::json { { "cwd", cwd }, { "args", forwarded } }.dump());
    });
    if (!claim)
        return 3;
    if (std::holds_alternative<SecondLaunch>(*claim)) {
        (void)forward_launch(names, GuardTiming {}, uvo::core::encode_launch_forward(working_directory(), args));
        return 0;
    }
    append_line(nlohmann::json { { "first", args } }.dump());
    ::SetTimer(nullptr, 0, 120'000, nullptr);
    MSG message {};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == nullptr)
            break;
        ::DispatchMessageW(&message);
    }
    return 0;
}
