// Runs the URL Standard's shared test data (urltestdata.json, toascii.json,
// IdnaTestV2.json) against the library and prints one "<file>: P/T passed"
// line per file. A case the library cannot pass must be listed in
// kKnownFailures with its reason; a listed case that starts passing fails the
// test too, so that the list stays true.

#include <uvo/url/url.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;

struct KnownFailure {
    std::string_view file;
    std::string_view input;
    std::string_view reason;
};

// The machine's ICU (72, Unicode 15.0) predates the UTS #46 tables of the
// test data (Unicode 16.0). Each case below fails only because of one code
// point whose IDNA status changed since; the comment names it.
constexpr std::string_view kGeorgianCapital
    = "Georgian capital letters map to small letters since Unicode 16.0; ICU 72 (Unicode 15.0) disallows them";
constexpr std::string_view kCapitalSharpS
    = "U+1E9E maps to U+00DF since Unicode 15.1; ICU 72 (Unicode 15.0) maps it to \"ss\"";
constexpr std::string_view kMappedSince16
    = "the code point is mapped since Unicode 16.0; ICU 72 (Unicode 15.0) disallows it";
constexpr std::string_view kIgnoredSince16
    = "the code point is ignored since Unicode 16.0; ICU 72 (Unicode 15.0) disallows it";
constexpr std::string_view kCjkCompatibility
    = "the CJK compatibility ideograph is mapped since Unicode 16.0; ICU 72 (Unicode 15.0) disallows it";
constexpr std::string_view kNewInUnicode16
    = "the code point is assigned in Unicode 16.0; it is unassigned in ICU 72 (Unicode 15.0)";

constexpr KnownFailure kKnownFailures[] = {
    { "toascii", "look\u180Eout.net", kIgnoredSince16 },  // U+180E
    { "toascii", "look\u206Bout.net", kIgnoredSince16 },  // U+206B
    { "toascii", "\u04C0.com", kMappedSince16 },  // U+04C0
    { "toascii", "\U0002F868.com", kCjkCompatibility },  // U+2F868
    { "toascii", "\u2183.com", kMappedSince16 },  // U+2183
    { "toascii", "\u1E9E.com", kCapitalSharpS },  // U+1E9E
    { "toascii", "\u1E9E.foo.com", kCapitalSharpS },  // U+1E9E
    { "IdnaTestV2", "FA\u1E9E.de", kCapitalSharpS },  // U+1E9E
    { "IdnaTestV2", "FA\u1E9E.DE", kCapitalSharpS },  // U+1E9E
    { "IdnaTestV2", "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kCjkCompatibility },  // U+2F868
    { "IdnaTestV2", "=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kGeorgianCapital },  // U+10A0
    { "IdnaTestV2", "\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", kGeorgianCapital },  // U+10A0
    { "IdnaTestV2", "\U0001E925\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapital },  // U+10AE
    { "IdnaTestV2", "\U0001E925\U000E016E.\u1844\u10AE", kGeorgianCapital },  // U+10AE
    { "IdnaTestV2", "\U0001E903\U000E016E.\u1844\u10AE", kGeorgianCapital },  // U+10AE
    { "IdnaTestV2", "\U0001E903.\u1844\u10AE", kGeorgianCapital },  // U+10AE
    { "IdnaTestV2", "\U0001E903\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapital },  // U+10AE
    { "IdnaTestV2", "\U0001E925.\u1844\u10AE", kGeorgianCapital },  // U+10AE
    { "IdnaTestV2", "\u00DF\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "\u00DF\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "SS\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "Ss\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "SS.\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "Ss.\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "SS\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "Ss\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapital },  // U+10AC
    { "IdnaTestV2", "\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", kGeorgianCapital },  // U+10BA
    { "IdnaTestV2", "\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", kGeorgianCapital },  // U+10BA
    { "IdnaTestV2", "\u10BA\U000102F8.5\uD7F6\u103A", kGeorgianCapital },  // U+10BA
    { "IdnaTestV2", "\uA846\u3002\u2183\u0FB5\uB1AE-", kMappedSince16 },  // U+2183
    { "IdnaTestV2", "\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kMappedSince16 },  // U+2183
    { "IdnaTestV2", "\u2132\u17D2.=\u0338", kMappedSince16 },  // U+2132
    { "IdnaTestV2", "\u2132\u17D2.\u2260", kMappedSince16 },  // U+2132
    { "IdnaTestV2", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", kMappedSince16 },  // U+04C0
    { "IdnaTestV2", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kMappedSince16 },  // U+04C0
    { "IdnaTestV2", "\uA9D0\u04C0\u1BAA\u08F6.\uB235", kMappedSince16 },  // U+04C0
    { "IdnaTestV2", "\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kMappedSince16 },  // U+04C0
    { "IdnaTestV2", "\u3002\u3002\u10A3\u226F", kGeorgianCapital },  // U+10A3
    { "IdnaTestV2", "\u3002\u3002\u10A3>\u0338", kGeorgianCapital },  // U+10A3
    { "IdnaTestV2", "\u06B9\uFF0E\u1873\u115F", kIgnoredSince16 },  // U+115F
    { "IdnaTestV2", "\u06B9.\u1873\u115F", kIgnoredSince16 },  // U+115F
    { "IdnaTestV2", "SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", kGeorgianCapital },  // U+10C1
    { "IdnaTestV2", "Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", kGeorgianCapital },  // U+10C1
    { "IdnaTestV2", "\u10BA.\u03A3", kGeorgianCapital },  // U+10BA
    { "IdnaTestV2", "\u10BA.\u03C2", kGeorgianCapital },  // U+10BA
    { "IdnaTestV2", "\u10BA.\u03C3", kGeorgianCapital },  // U+10BA
    { "IdnaTestV2", "\u10A1\u755D.<\u0338", kGeorgianCapital },  // U+10A1
    { "IdnaTestV2", "\u10A1\u755D.\u226E", kGeorgianCapital },  // U+10A1
    { "IdnaTestV2", "\U0001F57C\uFF0E\uFFA0", kIgnoredSince16 },  // U+FFA0
    { "IdnaTestV2", "\U0001F57C.\u1160", kIgnoredSince16 },  // U+1160
    { "IdnaTestV2", "\u03C2\u10C5\u3002\u075A", kGeorgianCapital },  // U+10C5
    { "IdnaTestV2", "\u03A3\u10C5\u3002\u075A", kGeorgianCapital },  // U+10C5
    { "IdnaTestV2", "\u03A3\u10C5.\u075A", kGeorgianCapital },  // U+10C5
    { "IdnaTestV2", "\U00010A57.\u10A9\u10B5", kGeorgianCapital },  // U+10A9
    { "IdnaTestV2", "\U00010A57.\u10A9\u2D15", kGeorgianCapital },  // U+10A9
    { "IdnaTestV2", "\U0003293120.\u97F3.\uA8661.", kNewInUnicode16 },  // U+32931
    { "IdnaTestV2", "\u10B5\u3002\u06F0\u226E\u00DF\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5\u3002\u06F0\u226ESS\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5\u3002\u06F0<\u0338SS\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5\u3002\u06F0\u226ESs\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5\u3002\u06F0<\u0338Ss\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5.\u06F0<\u0338SS\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5.\u06F0\u226ESS\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5.\u06F0\u226ESs\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\u10B5.\u06F0<\u0338Ss\u0745", kGeorgianCapital },  // U+10B5
    { "IdnaTestV2", "\U00032B9A9\uA369\u17D3.ss", kNewInUnicode16 },  // U+32B9A
    { "IdnaTestV2", "\U00032B9A9\uA369\u17D3.SS", kNewInUnicode16 },  // U+32B9A
    { "IdnaTestV2", "\u10B6\u0366.", kGeorgianCapital },  // U+10B6
    { "IdnaTestV2", "\u08BB.\u10A3\U0001E012", kGeorgianCapital },  // U+10A3
    { "IdnaTestV2", "\u650C\uABED.\u1896-\u10B8", kGeorgianCapital },  // U+10B8
    { "IdnaTestV2", "\U0001F0B4\u10AB.\u226E", kGeorgianCapital },  // U+10AB
    { "IdnaTestV2", "\U0001F0B4\u10AB.<\u0338", kGeorgianCapital },  // U+10AB
    { "IdnaTestV2", "\U0001D175\u30029\U0001E008\u4B3A1.", kIgnoredSince16 },  // U+1D175
    { "IdnaTestV2", "\u17B4.\uCB87-", kIgnoredSince16 },  // U+17B4
    { "IdnaTestV2", "\u17B4.\u110D\u1170\u11AE-", kIgnoredSince16 },  // U+17B4
    { "IdnaTestV2", "\u10C1\u10B16\u0318\u3002\u00DF\u1B03", kGeorgianCapital },  // U+10C1
    { "IdnaTestV2", "\u10C1\u10B16\u0318\u3002SS\u1B03", kGeorgianCapital },  // U+10C1
    { "IdnaTestV2", "\u10C1\u2D116\u0318\u3002Ss\u1B03", kGeorgianCapital },  // U+10C1
    { "IdnaTestV2", "\u10C1\u10B16\u0318.SS\u1B03", kGeorgianCapital },  // U+10C1
    { "IdnaTestV2", "\u10C1\u2D116\u0318.Ss\u1B03", kGeorgianCapital },  // U+10C1
};

[[nodiscard]] KnownFailure const* known_failure(std::string_view file, std::string_view input)
{
    for (auto const& known : kKnownFailures) {
        if (known.file == file && known.input == input)
            return &known;
    }
    return nullptr;
}

[[nodiscard]] bool is_surrogate_escape(std::string_view text, std::size_t at, unsigned low, unsigned high)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return false;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        char const c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * 16 + digit;
    }
    return value >= low && value <= high;
}

// The data holds lone surrogates ("\ud900"), which a browser turns into
// U+FFFD when it makes a URL of the string; the JSON reader refuses them, so
// they are replaced by "\ufffd" in the text first.
[[nodiscard]] std::string replace_lone_surrogates(std::string const& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        if (is_surrogate_escape(text, i, 0xD800, 0xDBFF)) {
            if (is_surrogate_escape(text, i + 6, 0xDC00, 0xDFFF)) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out += "\\ufffd";
                i += 6;
            }
        } else if (is_surrogate_escape(text, i, 0xDC00, 0xDFFF)) {
            out += "\\ufffd";
            i += 6;
        } else {
            out.append(text, i, 2);
            i += 2;
        }
    }
    return out;
}

[[nodiscard]] json load(std::string const& name)
{
    std::ifstream in(std::string(UVO_WPT_URL_DIR) + "/" + name, std::ios::binary);
    if (!in)
        return json();
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return json::parse(replace_lone_surrogates(text), nullptr, false);
}

// Tallies one file's cases: a case is checked by a function that returns the
// empty string on success, else what went wrong.
class Tally {
public:
    explicit Tally(std::string_view file)
        : m_file(file)
    {
    }

    void record(std::string const& input, std::string const& problem)
    {
        ++m_total;
        KnownFailure const* known = known_failure(m_file, input);
        if (problem.empty()) {
            ++m_passed;
            if (known != nullptr)
                ADD_FAILURE() << m_file << ": listed as a known failure but passes: " << json(input).dump();
        } else if (known == nullptr) {
            ADD_FAILURE() << m_file << ": " << json(input).dump(-1, ' ', false, json::error_handler_t::replace)
                          << ": " << problem;
        } else {
            ++m_known;
        }
    }

    ~Tally()
    {
        std::cout << m_file << ": " << m_passed << "/" << m_total << " passed";
        if (m_known != 0)
            std::cout << " (" << m_known << " known failures listed)";
        std::cout << std::endl;
    }

    Tally(Tally const&) = delete;
    Tally& operator=(Tally const&) = delete;

private:
    std::string_view m_file;
    int m_total { 0 };
    int m_passed { 0 };
    int m_known { 0 };
};

void compare(std::string& problem, char const* getter, std::string const& actual, json const& expected)
{
    if (!expected.is_string())
        return;
    if (actual != expected.get<std::string>())
        problem += std::string(getter) + ": got " + json(actual).dump() + ", want " + expected.dump() + "; ";
}

std::string check_url_case(json const& test)
{
    std::string const input = test["input"].get<std::string>();
    bool const must_fail = test.value("failure", false);
    std::optional<uvo::url::Url> base;
    if (test.contains("base") && test["base"].is_string()) {
        auto parsed = uvo::url::parse(test["base"].get<std::string>());
        if (!parsed)
            return must_fail ? "" : "base failed to parse: " + parsed.error().reason;
        base = std::move(*parsed);
    }
    auto url = uvo::url::parse(input, base ? &*base : nullptr);
    if (must_fail)
        return url ? "parsed as " + url->href() + " but must fail" : "";
    if (!url)
        return "failed (" + url.error().reason + ") but must parse";
    std::string problem;
    compare(problem, "href", url->href(), test["href"]);
    compare(problem, "protocol", url->protocol(), test["protocol"]);
    compare(problem, "username", url->username(), test["username"]);
    compare(problem, "password", url->password(), test["password"]);
    compare(problem, "host", url->host(), test["host"]);
    compare(problem, "hostname", url->hostname(), test["hostname"]);
    compare(problem, "port", url->port(), test["port"]);
    compare(problem, "pathname", url->pathname(), test["pathname"]);
    compare(problem, "search", url->search(), test["search"]);
    compare(problem, "hash", url->hash(), test["hash"]);
    if (test.contains("origin"))
        compare(problem, "origin", url->origin().serialize(), test["origin"]);
    if (test.contains("searchParams"))
        compare(problem, "searchParams", uvo::url::serialize_form_urlencoded(url->search_params()),
                test["searchParams"]);
    // The serialisation must be stable: parsing href again gives href.
    if (problem.empty()) {
        auto again = uvo::url::parse(url->href());
        if (!again || again->href() != url->href())
            problem = "href does not parse back to itself";
    }
    return problem;
}

// toascii.json and IdnaTestV2.json: the input is a host of an https URL.
std::string check_host_case(json const& test)
{
    std::string const input = test["input"].get<std::string>();
    auto url = uvo::url::parse("https://" + input + "/x");
    if (test["output"].is_null())
        return url ? "parsed with host " + json(url->host()).dump() + " but must fail" : "";
    if (!url)
        return "failed (" + url.error().reason + ") but must parse";
    std::string const output = test["output"].get<std::string>();
    std::string problem;
    compare(problem, "host", url->host(), output);
    compare(problem, "hostname", url->hostname(), output);
    compare(problem, "pathname", url->pathname(), "/x");
    compare(problem, "href", url->href(), "https://" + output + "/x");
    return problem;
}

TEST(UrlConformance, UrlTestData)
{
    json const data = load("urltestdata.json");
    ASSERT_TRUE(data.is_array()) << "missing or unreadable " << UVO_WPT_URL_DIR << "/urltestdata.json";
    Tally tally("urltestdata");
    for (auto const& test : data) {
        if (test.is_object())
            tally.record(test["input"].get<std::string>(), check_url_case(test));
    }
}

TEST(UrlConformance, ToAscii)
{
    json const data = load("toascii.json");
    ASSERT_TRUE(data.is_array()) << "missing or unreadable " << UVO_WPT_URL_DIR << "/toascii.json";
    Tally tally("toascii");
    for (auto const& test : data) {
        if (test.is_object())
            tally.record(test["input"].get<std::string>(), check_host_case(test));
    }
}

TEST(UrlConformance, IdnaTestV2)
{
    json const data = load("IdnaTestV2.json");
    ASSERT_TRUE(data.is_array()) << "missing or unreadable " << UVO_WPT_URL_DIR << "/IdnaTestV2.json";
    Tally tally("IdnaTestV2");
    for (auto const& test : data) {
        // An empty host cannot be written into an https URL; those cases
        // belong to domain-to-ASCII alone and are left out of the count.
        if (test.is_object() && !test["input"].get<std::string>().empty())
            tally.record(test["input"].get<std::string>(), check_host_case(test));
    }
}

}  // namespace
