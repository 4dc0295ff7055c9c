#pragma once

// UTF-8 (the core's text) to UTF-16 (Win32's) and back, and the errors of
// Win32 calls and HRESULTs as the core's Error values.

#include <windows.h>

#include <string>
#include <string_view>

#include <uvo/base/error.h>

namespace uvo::windows_backend {

// Invalid UTF-8 becomes U+FFFD; the result never fails.
[[nodiscard]] std::wstring widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view text);

// The system's own text for a Win32 error code or an HRESULT, without its
// final line end, followed by the code in hexadecimal: "File not found. (0x80070002)".
[[nodiscard]] std::string system_message(HRESULT code);

// "<what>: <system_message>".
[[nodiscard]] Error win32_error(std::string_view what, DWORD code = ::GetLastError());
[[nodiscard]] Error hresult_error(std::string_view what, HRESULT code);

}  // namespace uvo::windows_backend
