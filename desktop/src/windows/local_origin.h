#pragma once

// The application's own local origin on Windows, "https://uvo-local.localhost":
// WebView2 hands every request for it to WebResourceRequested, which answers
// with the built-in content, decompressed from the Brotli copy in the
// executable. The ".localhost" name never reaches the network (RFC 6761).
// No Win32 call here, so the tests check the answers directly.

#include <string>
#include <string_view>

namespace uvo::windows_backend {

inline constexpr std::string_view kLocalOrigin = "https://uvo-local.localhost";
// The request filter given to WebView2.
inline constexpr std::wstring_view kLocalOriginFilter = L"https://uvo-local.localhost/*";

struct LocalResponse {
    int status {};
    std::string reason;   // "OK", "Not Found"
    std::string headers;  // CRLF-separated, as WebView2 takes them
    std::string body;
};

// The answer to a request for `url_text`: the asset at its path (query and
// fragment ignored), or 404 for any other path; 404 too for an address
// outside the local origin, which the filter never passes.
[[nodiscard]] LocalResponse local_response(std::string_view url_text);

}  // namespace uvo::windows_backend
