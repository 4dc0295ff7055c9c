// uvo-url: parses URLs given as JSON lines and prints what the library makes
// of them, one JSON line each. Input: {"input": "…", "base": "…" or null}.
// Output: href, the getters and origin, or {"failure": true}. A domain alone,
// {"domain": "…"}, gets domain-to-ASCII's {"ascii": "…"} or {"failure": true}.
// A line that is neither gets {"error": "…"} and the tool carries on.

#include <uvo/url/url.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

nlohmann::ordered_json describe(std::string const& input, std::optional<std::string> const& base_text)
{
    std::optional<uvo::url::Url> base;
    if (base_text) {
        auto parsed_base = uvo::url::parse(*base_text);
        if (!parsed_base)
            return { { "failure", true } };
        base = std::move(*parsed_base);
    }
    auto url = uvo::url::parse(input, base ? &*base : nullptr);
    if (!url)
        return { { "failure", true } };
    return {
        { "href", url->href() },
        { "protocol", url->protocol() },
        { "username", url->username() },
        { "password", url->password() },
        { "host", url->host() },
        { "hostname", url->hostname() },
        { "port", url->port() },
        { "pathname", url->pathname() },
        { "search", url->search() },
        { "hash", url->hash() },
        { "origin", url->origin().serialize() },
    };
}

nlohmann::ordered_json domain_to_ascii(std::string const& domain)
{
    auto ascii = uvo::url::domain_to_ascii(domain);
    if (!ascii)
        return { { "failure", true } };
    return { { "ascii", *ascii } };
}

}  // namespace

int main()
{
#ifdef _WIN32
    // Bytes in, bytes out: no CR added before each LF, no end at a ^Z.
    (void)_setmode(_fileno(stdin), _O_BINARY);  // a console stays as it is
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string line;
    while (std::getline(std::cin, line)) {
        nlohmann::ordered_json out;
        auto const in = nlohmann::json::parse(line, nullptr, false);
        bool const is_object = !in.is_discarded() && in.is_object();
        bool const well_formed = is_object && in.contains("input") && in["input"].is_string()
            && (!in.contains("base") || in["base"].is_string() || in["base"].is_null());
        if (is_object && in.contains("domain") && in["domain"].is_string()) {
            out = domain_to_ascii(in["domain"].get<std::string>());
        } else if (!well_formed) {
            out = { { "error", "expected {\"input\": string, \"base\": string or null} or {\"domain\": string}" } };
        } else {
            std::optional<std::string> base;
            if (in.contains("base") && in["base"].is_string())
                base = in["base"].get<std::string>();
            out = describe(in["input"].get<std::string>(), base);
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
    }
    return 0;
}
