// Standard error on Windows. A GUI-subsystem program has no console of its
// own: its standard error handle is null unless the parent gave it one (a
// redirection to a file or a pipe, or an inherited console). A message then
// goes there; without a handle it is dropped, and nothing is ever shown in a
// dialog. On a console the text is written as UTF-16 so that French
// messages read right whatever the console's code page.

#include <uvo/system/stderr.h>

#include <windows.h>

#include <climits>
#include <io.h>
#include <string>

namespace uvo::system {

namespace {

[[nodiscard]] bool write_console(HANDLE handle, std::string_view line)
{
    int const length = static_cast<int>(line.size());
    int const wide_length = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), length, nullptr, 0);
    if (wide_length <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    (void)::MultiByteToWideChar(CP_UTF8, 0, line.data(), length, wide.data(), wide_length); // sized just above
    DWORD written = 0;
    return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0
        && written == wide.size();
}

[[nodiscard]] bool write_handle(HANDLE handle, std::string_view line)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode) != 0)
        return write_console(handle, line);
    while (!line.empty()) {
        DWORD const chunk = line.size() > INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(line.size());
        DWORD written = 0;
        if (::WriteFile(handle, line.data(), chunk, &written, nullptr) == 0 || written == 0)
            return false;
        line.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_line_to(int fd, std::string_view line)
{
    DWORD const saved_error = ::GetLastError();
    HANDLE const handle = fd == 2 ? ::GetStdHandle(STD_ERROR_HANDLE) : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    bool const written = write_handle(handle, line);
    ::SetLastError(saved_error);
    return written;
}

bool write_stderr_line(std::string_view line)
{
    return write_line_to(2, line);
}

}  // namespace uvo::system
