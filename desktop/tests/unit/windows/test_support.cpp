#include "test_support.h"

#include <fstream>
#include <iterator>
#include <random>

#include "win32_text.h"

namespace uvo::windows_backend::testing {

std::wstring quote_argument(std::wstring const& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

Process start_process(std::wstring const& program, std::vector<std::wstring> const& arguments, StartOptions const& options)
{
    std::wstring command_line = L"\"" + program + L"\"";
    for (auto const& argument : arguments)
        command_line += L" " + quote_argument(argument);
    return start_command_line(program, std::move(command_line), options);
}

Process start_command_line(std::wstring const& program, std::wstring command_line, StartOptions const& options)
{
    std::wstring environment_block;
    if (!options.environment.empty()) {
        wchar_t* own = ::GetEnvironmentStringsW();
        for (wchar_t const* p = own; *p != L'\0'; p += std::wcslen(p) + 1)
            environment_block.append(p).push_back(L'\0');
        ::FreeEnvironmentStringsW(own);
        for (auto const& entry : options.environment)
            environment_block.append(entry).push_back(L'\0');
        environment_block.push_back(L'\0');
    }

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    BOOL inherit = FALSE;
    if (options.standard_error != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nullptr;
        startup.hStdError = options.standard_error;
        inherit = TRUE;
    }
    PROCESS_INFORMATION info {};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit, CREATE_UNICODE_ENVIRONMENT,
                          environment_block.empty() ? nullptr : environment_block.data(),
                          options.working_directory.empty() ? nullptr : options.working_directory.c_str(), &startup, &info))
        return {};
    ::CloseHandle(info.hThread);
    return Process { info.hProcess, info.dwProcessId };
}

std::optional<DWORD> wait_for_exit(Process const& process, DWORD timeout_ms)
{
    if (process.handle == nullptr || ::WaitForSingleObject(process.handle, timeout_ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.handle, &code))
        return std::nullopt;
    return code;
}

void kill_process(Process& process)
{
    if (process.handle == nullptr)
        return;
    ::TerminateProcess(process.handle, 9);
    ::WaitForSingleObject(process.handle, 10'000);
    ::CloseHandle(process.handle);
    process = {};
}

bool wait_until(std::function<bool()> const& condition, DWORD timeout_ms)
{
    ULONGLONG const end = ::GetTickCount64() + timeout_ms;
    for (;;) {
        if (condition())
            return true;
        if (::GetTickCount64() >= end)
            return false;
        ::Sleep(20);
    }
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::filesystem::path fresh_temp_folder(std::wstring const& prefix)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto const candidate = std::filesystem::temp_directory_path() / (prefix + std::to_wstring(random()));
        if (std::filesystem::create_directory(candidate))
            return candidate;
    }
    return {};
}

std::string run_reg(std::vector<std::wstring> const& arguments)
{
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0))
        return {};
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    wchar_t system_folder[MAX_PATH];
    ::GetSystemDirectoryW(system_folder, MAX_PATH);
    std::wstring const program = std::wstring(system_folder) + L"\\reg.exe";
    std::wstring command_line = L"reg.exe";
    for (auto const& argument : arguments)
        command_line += L" " + quote_argument(argument);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION info {};
    BOOL const started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    ::CloseHandle(write_end);
    std::string output;
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
            output.append(buffer, got);
        ::WaitForSingleObject(info.hProcess, 30'000);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(info.hThread);
    }
    ::CloseHandle(read_end);
    return output;
}

std::filesystem::path program_folder()
{
    wchar_t path[MAX_PATH];
    DWORD const length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

std::vector<HWND> find_windows(DWORD pid, wchar_t const* class_name, wchar_t const* title)
{
    struct Search {
        DWORD pid;
        wchar_t const* class_name;
        wchar_t const* title;
        std::vector<HWND> found;
    } search { pid, class_name, title, {} };
    ::EnumWindows([](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[64] {};
        ::GetClassNameW(hwnd, name, 64);
        wchar_t text[64] {};
        ::GetWindowTextW(hwnd, text, 64);
        if (owner == s->pid && std::wstring_view(name) == s->class_name && (!s->title || std::wstring_view(text) == s->title))
            s->found.push_back(hwnd);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_window(DWORD pid, wchar_t const* class_name, wchar_t const* title)
{
    auto const found = find_windows(pid, class_name, title);
    return found.empty() ? nullptr : found.front();
}

}  // namespace uvo::windows_backend::testing
