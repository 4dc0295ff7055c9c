// Parsing never crashes, and a parsed URL's href parses back to the same href,
// with and without a base. The form rules are stable in the same way.

#include <uvo/url/url.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_round_trip(std::string_view input, uvo::url::Url const* base)
{
    auto url = uvo::url::parse(input, base);
    if (!url)
        return;
    std::string const href = url->href();
    auto again = uvo::url::parse(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "href does not parse back to itself: %s -> %s\n", href.c_str(),
                     again ? again->href().c_str() : again.error().reason.c_str());
        std::abort();
    }
    (void)url->origin().serialize();  // only that it does not crash
    (void)url->host();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    check_round_trip(input, nullptr);
    static auto const s_base = uvo::url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f");
    check_round_trip(input, &*s_base);
    static auto const s_file_base = uvo::url::parse("file:///C:/dir/file");
    check_round_trip(input, &*s_file_base);

    auto const form = uvo::url::serialize_form_urlencoded(uvo::url::parse_form_urlencoded(input));
    if (uvo::url::serialize_form_urlencoded(uvo::url::parse_form_urlencoded(form)) != form)
        std::abort();
    return 0;
}
