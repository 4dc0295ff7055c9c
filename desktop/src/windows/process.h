#pragma once

// What the Windows build needs to know about its own process: a closing
// handle type, the path of the running program file, the command line as
// UTF-8, and the working directory.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <uvo/base/error.h>

namespace uvo::windows_backend {

// Closes a kernel handle when it goes out of scope.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle)
        : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle)
    {
    }
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(other.release())
    {
    }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = other.release();
        }
        return *this;
    }
    UniqueHandle(UniqueHandle const&) = delete;
    UniqueHandle& operator=(UniqueHandle const&) = delete;

    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] explicit operator bool() const { return m_handle != nullptr; }
    HANDLE release()
    {
        HANDLE const handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void reset()
    {
        if (m_handle != nullptr)
            (void)::CloseHandle(m_handle); // a handle that cannot be closed is leaked, nothing more
        m_handle = nullptr;
    }

private:
    HANDLE m_handle { nullptr };
};

// The full path of the running program file (GetModuleFileNameW, any length).
[[nodiscard]] Result<std::wstring> executable_path();

// The path without the extended-length prefix ("\\?\") when it is still valid
// without it: a drive path ("\\?\C:\…") or a UNC path ("\\?\UNC\server\…",
// which becomes "\\server\…") shorter than MAX_PATH whose components hold no
// "." or "..", no "/", and do not end in a dot or a space (the prefix keeps
// those literal; the plain form would normalise them away). Any other path is
// returned as it is.
[[nodiscard]] std::wstring without_extended_length_prefix(std::wstring_view path);

// The program's arguments as the C runtime split them (executable path
// first), each converted to UTF-8 with unpaired surrogates as U+FFFD.
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, wchar_t const* const* argv);

// The current working directory as UTF-8, empty when it cannot be read.
[[nodiscard]] std::string working_directory();

}  // namespace uvo::windows_backend
