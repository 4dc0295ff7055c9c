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

// The tables are Unicode 16.0's, the newest of which a registry package
// carries the whole database (see src/url/cmake/unicode_data.cmake);
// IdnaTestV2.json is Unicode 17.0's. Its three cases below hold an ideograph
// of CJK Extension J, assigned in 17.0 and so disallowed here (and in the
// reference implementation with the same tables).
constexpr std::string_view kAssignedIn17
    = "a CJK Extension J ideograph (U+32931, U+32B9A), assigned in Unicode 17.0: disallowed in the 16.0 tables";

constexpr KnownFailure kKnownFailures[] = {
    { "IdnaTestV2", "\U0003293120.\u97F3.\uA8661.", kAssignedIn17 },
    { "IdnaTestV2", "\U00032B9A9\uA369\u17D3.ss", kAssignedIn17 },
    { "IdnaTestV2", "\U00032B9A9\uA369\u17D3.SS", kAssignedIn17 },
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
