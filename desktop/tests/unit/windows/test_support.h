#pragma once

// What the Windows tests share: starting real processes, finding their
// windows, reading files, and running reg.exe, all under the build's Wine
// prefix.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace uvo::windows_backend::testing {

// Quotes one argument by the rules the C runtime's parser undoes.
std::wstring quote_argument(std::wstring const& argument);

struct Process {
    HANDLE handle { nullptr };
    DWORD id { 0 };
};

struct StartOptions {
    std::wstring working_directory;          // empty: the test's own
    HANDLE standard_error { nullptr };       // inherited when set
    std::vector<std::wstring> environment;   // NAME=value added to the test's own
};

// Starts `program` with `arguments` (argv[0] is the program path, quoted).
Process start_process(std::wstring const& program, std::vector<std::wstring> const& arguments, StartOptions const& options = {});
// Starts `program` with this whole command line, as it is.
Process start_command_line(std::wstring const& program, std::wstring command_line, StartOptions const& options = {});
// The exit code, or nullopt when it is still running after `timeout`.
std::optional<DWORD> wait_for_exit(Process const& process, DWORD timeout_ms);
void kill_process(Process& process);

// Polls `condition` every 20 ms until it holds or `timeout_ms` passes.
bool wait_until(std::function<bool()> const& condition, DWORD timeout_ms = 20'000);

std::string read_file(std::filesystem::path const& path);
std::filesystem::path fresh_temp_folder(std::wstring const& prefix);

// Runs reg.exe with the arguments and returns what it printed (UTF-8).
std::string run_reg(std::vector<std::wstring> const& arguments);

// The folder holding the test programs (beside uvo.exe).
std::filesystem::path program_folder();

// A top-level window of process `pid` with this class (and title, when
// given), or null.
HWND find_window(DWORD pid, wchar_t const* class_name, wchar_t const* title = nullptr);
// Every such window, front to back.
std::vector<HWND> find_windows(DWORD pid, wchar_t const* class_name, wchar_t const* title = nullptr);

}  // namespace uvo::windows_backend::testing
