// The list of files a drop carries (core::local_file_paths), the first byte
// picking the case.
//  - Even: the rest is a text/uri-list as a drag source may offer it. Reading
//    it never trips a sanitizer; the paths it gives, when it gives any, are
//    one per address line at most, each absolute, with no NUL and no "/" at
//    its end.
//  - Odd: the rest, cut at its NUL bytes, names files (a "/" put before
//    each, and "." and ".." left out, which a file: URL resolves); they are
//    written as a file manager writes its list (file:// addresses with every
//    byte but the unreserved ones and "/" percent-encoded, the first with
//    "localhost", CR LF or LF line ends from the first byte's bits, a
//    comment line and blank lines between), which reads back to the same
//    paths in the same order; with one line of another kind added (a web
//    address), it gives none.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/core/dropped_files.h>

#include "harness.h"

namespace {

using uvo::fuzz::check;

bool is_unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

std::string file_address(std::string_view path, bool localhost)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = localhost ? "file://localhost" : "file://";
    for (unsigned char const c : path) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A path a file: URL keeps as it is: absolute, no "." or ".." segment, no
// empty one (a URL keeps "//", a file name does not) and not ending in "/".
bool is_kept_as_it_is(std::string_view path)
{
    if (path.size() < 2 || path.back() == '/')
        return false;
    for (std::size_t at = 1; at <= path.size();) {
        auto const end = std::min(path.find('/', at), path.size());
        auto const segment = path.substr(at, end - at);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        at = end + 1;
    }
    return true;
}

void check_any_list(std::string_view list)
{
    auto const paths = uvo::core::local_file_paths(list);
    if (!paths)
        return;
    std::size_t lines = 1;
    for (char const c : list)
        lines += c == '\n' ? 1 : 0;
    check(!paths->empty() && paths->size() <= lines);
    for (auto const& path : *paths)
        check(path.size() >= 2 && path.front() == '/' && path.back() != '/' && path.find('\0') == std::string::npos);
}

void check_written_list(std::uint8_t style, std::string_view names)
{
    std::vector<std::string> paths;
    for (auto& piece : uvo::fuzz::pieces_of(names)) {
        std::string path = "/" + piece;
        if (is_kept_as_it_is(path))
            paths.push_back(std::move(path));
    }
    if (paths.empty())
        return;
    std::string_view const end = (style & 2) != 0 ? "\r\n" : "\n";
    std::string list = "# dragged from a file manager";
    list += end;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        list += file_address(paths[i], i == 0 && (style & 4) != 0);
        list += end;
        if ((style & 8) != 0)
            list += end;  // a blank line
    }
    check(uvo::core::local_file_paths(list) == paths);
    check(!uvo::core::local_file_paths(list + "https://uvo.example/fichier.pdf" + std::string(end)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view const rest(reinterpret_cast<char const*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        check_any_list(rest);
    else
        check_written_list(data[0], rest);
    return 0;
}
