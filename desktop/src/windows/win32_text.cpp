/*
 * Converts text between UTF-8 and UTF-16 and words Win32 failures as Error values. Both error
 * functions go through system_message, which fetches the system's UTF-16 text for an HRESULT and
 * passes it to narrow.
 */
#include "win32_text.h"

#include <cstdio>

namespace uvo::windows_backend {

std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    // The first call has no output buffer and only measures; the second fills the string. With an
    // explicit length no terminator is counted, so the two bytes of "é" give a length of 1.
    int const length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    int const length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::string system_message(HRESULT code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; it must be released with LocalFree. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are supplied.
    DWORD const length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    if (text.empty())
        return std::string("erreur ") + hex;
    return narrow(text) + " (" + hex + ")";
}

Error win32_error(std::string_view what, DWORD code)
{
    // The Win32 code is first mapped to an HRESULT, so code 5 is shown as 0x80070005.
    return Error::from_text(std::string(what) + ": " + system_message(HRESULT_FROM_WIN32(code)));
}

Error hresult_error(std::string_view what, HRESULT code)
{
    return Error::from_text(std::string(what) + ": " + system_message(code));
}

}  // namespace uvo::windows_backend
