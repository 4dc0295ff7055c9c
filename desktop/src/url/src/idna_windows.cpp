// Domain-to-ASCII of a domain with non-ASCII code points on Windows: the
// system's own IDN conversion (IdnToAscii, normaliz.dll, present on every
// Windows since Vista), so that uvo.exe carries no ICU of its own. Windows
// applies the IDNA2008 rules with the UTS #46 mapping; it also enforces the
// DNS lengths (63 bytes a label, 255 a name), which the URL Standard leaves
// off, so a longer non-ASCII domain fails here. ASCII domains never reach
// this file (host.cpp lower-cases them), and they are what the app address
// and the links it handles use.

#include "detail.h"

#include <uvo/url/url.h>

#include <windows.h>

#include <climits>
#include <string>

namespace uvo::url::detail {

std::expected<std::string, UrlError> uts46_to_ascii(std::string_view domain)
{
    if (domain.empty() || domain.size() > static_cast<std::size_t>(INT_MAX / 2))
        return std::unexpected(UrlError { "invalid domain" });
    int const length = static_cast<int>(domain.size());
    int const wide_length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), length, nullptr, 0);
    if (wide_length <= 0)
        return std::unexpected(UrlError { "invalid domain" });
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    (void)::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), length, wide.data(), wide_length); // sized just above

    int const ascii_length = ::IdnToAscii(0, wide.data(), wide_length, nullptr, 0);
    if (ascii_length <= 0)
        return std::unexpected(UrlError { "invalid domain" });
    std::wstring ascii(static_cast<std::size_t>(ascii_length), L'\0');
    if (::IdnToAscii(0, wide.data(), wide_length, ascii.data(), ascii_length) != ascii_length)
        return std::unexpected(UrlError { "invalid domain" });

    std::string result;
    result.reserve(ascii.size());
    for (wchar_t c : ascii) {
        if (c >= 0x80)
            return std::unexpected(UrlError { "invalid domain" });
        result += static_cast<char>(c);
    }
    return result;
}

}  // namespace uvo::url::detail
