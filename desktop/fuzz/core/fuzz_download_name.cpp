// The download name taken from a server's or a page's suggestion: whatever
// the bytes, a non-empty plain file name of valid UTF-8 and at most
// kMaxDownloadNameBytes, with no folder part, no control or bidirectional
// formatting character, no dot or space at either end; reducing it again
// changes nothing, and its numbered alternatives stay plain names.
#include <cstdlib>
#include <string>

#include <uvo/core/downloads.h>
#include <uvo/utf8/utf8.h>

namespace {

bool has_dropped_character(std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto const byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\')
            return true;
        std::string_view const rest = name.substr(i);
        if (rest.starts_with("\xC2") && rest.size() > 1 && static_cast<unsigned char>(rest[1]) <= 0x9F)
            return true;  // U+0080 to U+009F
        for (std::string_view mark : { "\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
                 "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9" })
            if (rest.starts_with(mark))
                return true;
    }
    return false;
}

bool is_plain(std::string_view name, std::size_t limit)
{
    return !name.empty() && name.size() <= limit && uvo::utf8::is_valid(name) && !has_dropped_character(name)
        && name.front() != '.' && name.front() != ' ' && name.back() != '.' && name.back() != ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const suggested(reinterpret_cast<char const*>(data), size);
    std::string const name = uvo::core::plain_download_name(suggested);
    if (!is_plain(name, uvo::core::kMaxDownloadNameBytes))
        std::abort();
    if (uvo::core::plain_download_name(name) != name)
        std::abort();
    // " (4294967295)" at most: the alternative still fits a file system's 255 bytes.
    unsigned const n = size > 0 ? data[0] * 16777619u : 0;
    std::string const numbered = uvo::core::numbered_download_name(name, n);
    if (!is_plain(numbered, 255) || (n == 0 && numbered != name))
        std::abort();
    return 0;
}
