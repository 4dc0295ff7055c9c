// Unit tests of the URL library beyond the shared conformance data: the
// operations the application relies on for its app address, the API's own
// values (host kinds, origins, reasons), the form rules, UTF-8 repair, and
// megabyte inputs that a quadratic algorithm would not get through.

#include <uvo/url/url.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using uvo::url::FormPairs;
using uvo::url::HostKind;
using uvo::url::parse;
using uvo::url::Url;

[[nodiscard]] Url must_parse(std::string_view input, Url const* base = nullptr)
{
    auto url = parse(input, base);
    EXPECT_TRUE(url.has_value()) << input << ": " << (url ? "" : url.error().reason);
    return url ? *url : Url {};
}

// --- The app address and what is derived from it --------------------------

struct AppAddressCase {
    std::string_view build_text;
    std::string_view href;
    std::string_view origin;
    std::string_view sign_in;  // after resolving "/connexion-bureau" and setting code=abc
};

TEST(UrlAppAddress, DerivedValues)
{
    AppAddressCase const cases[] = {
        { "https://uvo.app", "https://uvo.app/", "https://uvo.app", "https://uvo.app/connexion-bureau?code=abc" },
        { "https://uvo.app:443/", "https://uvo.app/", "https://uvo.app", "https://uvo.app/connexion-bureau?code=abc" },
        { "http://localhost:5173", "http://localhost:5173/", "http://localhost:5173",
          "http://localhost:5173/connexion-bureau?code=abc" },
        { "https://uvo.app/espace/accueil?onglet=1#haut", "https://uvo.app/espace/accueil?onglet=1#haut",
          "https://uvo.app", "https://uvo.app/connexion-bureau?code=abc" },
        { "https://UVO.App/", "https://uvo.app/", "https://uvo.app", "https://uvo.app/connexion-bureau?code=abc" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.build_text);
        Url const app = must_parse(c.build_text);
        EXPECT_EQ(app.href(), c.href);
        EXPECT_EQ(app.origin().serialize(), c.origin);
        auto sign_in = uvo::url::resolve(app, "/connexion-bureau");
        ASSERT_TRUE(sign_in.has_value());
        sign_in->set_search_params({ { "code", "abc" } });
        EXPECT_EQ(sign_in->href(), c.sign_in);
        EXPECT_EQ(sign_in->origin(), app.origin());
    }
}

TEST(UrlAppAddress, SameOriginNeedsSchemeHostAndPort)
{
    auto const origin_of = [](std::string_view text) { return must_parse(text).origin(); };
    auto const app = origin_of("http://localhost:5173/");
    EXPECT_EQ(app, origin_of("http://LOCALHOST:5173/autre?x#y"));
    EXPECT_NE(app, origin_of("http://localhost/"));
    EXPECT_NE(app, origin_of("https://localhost:5173/"));
    EXPECT_NE(app, origin_of("http://127.0.0.1:5173/"));
    // An opaque origin is the same as nothing, not even an equal-looking one.
    EXPECT_NE(origin_of("about:blank"), origin_of("about:blank"));
    EXPECT_EQ(origin_of("about:blank").serialize(), "null");
    EXPECT_EQ(origin_of("file:///tmp/x").serialize(), "null");
    EXPECT_EQ(origin_of("blob:https://uvo.app/5e1c").serialize(), "https://uvo.app");
}

TEST(UrlAppAddress, EffectivePort)
{
    EXPECT_EQ(must_parse("https://uvo.app/").effective_port(), 443);
    EXPECT_EQ(must_parse("https://uvo.app/").port_number(), std::nullopt);
    EXPECT_EQ(must_parse("http://uvo.app:8080/").effective_port(), 8080);
    EXPECT_EQ(must_parse("ws://h/").effective_port(), 80);
    EXPECT_EQ(must_parse("ftp://h/").effective_port(), 21);
    EXPECT_EQ(must_parse("uvo://auth?code=1").effective_port(), std::nullopt);
    EXPECT_EQ(uvo::url::default_port("wss"), 443);
    EXPECT_EQ(uvo::url::default_port("file"), std::nullopt);
}

// --- Failures carry a reason ------------------------------------------------

TEST(UrlErrors, ReasonNamesTheFault)
{
    struct Case {
        std::string_view input;
        std::string_view reason;
    };
    Case const cases[] = {
        { "", "missing scheme" },
        { "uvo.app/chemin", "missing scheme" },
        { "https://", "missing host" },
        { "https://user:pw@/", "missing host after credentials" },
        { "https://uvo.app:65536/", "port out of range" },
        { "https://uvo.app:8o/", "invalid port" },
        { "https://[::1/", "invalid IPv6 address" },
        { "https://1.2.3.256/", "invalid IPv4 address" },
        { "https://uvo<app/", "forbidden domain code point" },
        { "sc://a b/", "forbidden host code point" },
        { "https://xn--a.\xC3\x9F/", "invalid domain" },
    };
    for (auto const& c : cases) {
        auto url = parse(c.input);
        ASSERT_FALSE(url.has_value()) << c.input;
        EXPECT_EQ(url.error().reason, c.reason) << c.input;
    }
}

// --- Hosts -------------------------------------------------------------------

TEST(UrlHost, KindsAndSerialisation)
{
    struct Case {
        std::string_view input;
        bool opaque;
        HostKind kind;
        std::string_view serialized;
    };
    Case const cases[] = {
        { "Example.COM", false, HostKind::Domain, "example.com" },
        { "b\xC3\xBC"
          "cher.de",
          false, HostKind::Domain, "xn--bcher-kva.de" },
        { "%62%C3%BCcher.de", false, HostKind::Domain, "xn--bcher-kva.de" },
        { "0x7f.1", false, HostKind::Ipv4, "127.0.0.1" },
        { "4294967295", false, HostKind::Ipv4, "255.255.255.255" },
        { "0300.0250.0.1.", false, HostKind::Ipv4, "192.168.0.1" },
        { "[0:0:1:0:0:0:0:1]", false, HostKind::Ipv6, "[0:0:1::1]" },
        { "[1:0:0:2:0:0:0:3]", false, HostKind::Ipv6, "[1:0:0:2::3]" },
        { "[::ffff:192.0.2.1]", false, HostKind::Ipv6, "[::ffff:c000:201]" },
        { "Auth", true, HostKind::Opaque, "Auth" },
        { "h\xC3\xA9", true, HostKind::Opaque, "h%C3%A9" },
        { "", true, HostKind::Empty, "" },
    };
    for (auto const& c : cases) {
        auto host = uvo::url::parse_host(c.input, c.opaque);
        ASSERT_TRUE(host.has_value()) << c.input << ": " << host.error().reason;
        EXPECT_EQ(host->kind, c.kind) << c.input;
        EXPECT_EQ(host->serialized, c.serialized) << c.input;
    }
    for (std::string_view bad : { "4294967296", "1.2.3.4.5", "0x100.0.0.0", "09.1", "[1::2::3]", "[::1.2.3]" })
        EXPECT_FALSE(uvo::url::parse_host(bad, false).has_value()) << bad;
}

TEST(UrlHost, DomainToAscii)
{
    EXPECT_EQ(uvo::url::domain_to_ascii("fa\xC3\x9F.de").value_or(""), "xn--fa-hia.de");  // not transitional
    EXPECT_EQ(uvo::url::domain_to_ascii("a..b").value_or(""), "a..b");  // empty labels are not refused
    EXPECT_EQ(uvo::url::domain_to_ascii("-x-.y").value_or(""), "-x-.y");  // nor hyphens
    EXPECT_FALSE(uvo::url::domain_to_ascii("\xE2\x80\x8D").has_value());  // a lone joiner (CheckJoiners)
    EXPECT_FALSE(uvo::url::domain_to_ascii("1\xD7\x90").has_value());  // a digit before Hebrew (CheckBidi)
    EXPECT_FALSE(uvo::url::domain_to_ascii("\xC2\xAD").has_value());  // maps to nothing: empty result
}

// A long domain keeps the rules of a short one: the Bidi rule across the
// whole domain, everything else per label.
TEST(UrlHost, LongDomainsKeepDomainWideRules)
{
    std::string padding;
    for (int i = 0; i < 3000; ++i)
        padding += "\xC3\xBC.";  // "ü." -> "xn--tda."
    std::string padding_ascii;
    for (int i = 0; i < 3000; ++i)
        padding_ascii += "xn--tda.";
    std::string_view const alef = "\xD7\x90";  // right-to-left
    struct Case {
        std::string first;
        std::string last;
        std::optional<std::string> output;
    };
    Case const cases[] = {
        { "a", "b", "a." + padding_ascii + "b" },
        { "1a", "b", "1a." + padding_ascii + "b" },  // no right-to-left label: no Bidi rule
        { std::string(alef), "b", "xn--4db." + padding_ascii + "b" },
        { "1a", std::string(alef), std::nullopt },  // the rule breaks far from the RTL label
        { std::string(alef), "1a", std::nullopt },
        { "a", "xn--a", std::nullopt },  // invalid Punycode in a non-ASCII domain
        { "a", "\xE2\x80\x8D", std::nullopt },  // a lone joiner
        { "a\xE3\x80\x82" "b", "c\xEF\xBD\xA1", "a.b." + padding_ascii + "c." },  // other full stops
    };
    for (auto const& c : cases) {
        auto const ascii = uvo::url::domain_to_ascii(c.first + "." + padding + c.last);
        SCOPED_TRACE(c.first + " ... " + c.last);
        // The same domain, short, gives the same verdict.
        EXPECT_EQ(uvo::url::domain_to_ascii(c.first + ".\xC3\xBC." + c.last).has_value(), c.output.has_value());
        if (c.output)
            EXPECT_EQ(ascii.value_or("<failed>"), *c.output);
        else
            EXPECT_FALSE(ascii.has_value());
    }
}

// --- Query and form-urlencoded ------------------------------------------------

TEST(UrlForm, ParseSplitsDecodesAndRepairs)
{
    FormPairs const expected = {
        { "a", "1" }, { "b c", "d+e" }, { "", "x" }, { "nom", "" }, { "\xEF\xBF\xBD", "%zz" }, { "\xC3\xA9", "=" },
    };
    EXPECT_EQ(uvo::url::parse_form_urlencoded("a=1&&b+c=d%2Be&=x&nom&%FF=%zz&%C3%A9=="), expected);
    EXPECT_TRUE(uvo::url::parse_form_urlencoded("").empty());
}

TEST(UrlForm, SerialiseUsesTheFormByteRules)
{
    EXPECT_EQ(uvo::url::serialize_form_urlencoded({ { "a b", "*-._~!'()" }, { "\xC3\xA9", "&=+%" } }),
              "a+b=*-._%7E%21%27%28%29&%C3%A9=%26%3D%2B%25");
    EXPECT_EQ(uvo::url::serialize_form_urlencoded({ { "x", "\xFF" } }), "x=%EF%BF%BD");
}

TEST(UrlForm, SettingTheQuery)
{
    Url url = must_parse("https://uvo.app/p?old=1#frag");
    url.set_search_params({ { "code", "a&b c" } });
    EXPECT_EQ(url.href(), "https://uvo.app/p?code=a%26b+c#frag");
    EXPECT_EQ(url.search_params(), (FormPairs { { "code", "a&b c" } }));
    url.set_search_params({});
    EXPECT_EQ(url.href(), "https://uvo.app/p#frag");
    url.set_query("x=%20");
    EXPECT_EQ(url.search(), "?x=%20");
    url.set_query(std::nullopt);
    EXPECT_EQ(url.href(), "https://uvo.app/p#frag");
}

// --- UTF-8 ------------------------------------------------------------------

TEST(UrlUtf8, InvalidBytesInInputBecomeEncodedReplacement)
{
    EXPECT_EQ(must_parse("https://uvo.app/\xFF?\xC3#\x80").href(),
              "https://uvo.app/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

// --- Megabyte inputs ---------------------------------------------------------
// Each of these runs in linear time; a parser that erases or inserts in the
// middle of its strings, or rescans the input per segment, would take hours.

constexpr std::size_t kMiB = 1024 * 1024;

[[nodiscard]] std::string repeat(std::string_view piece, std::size_t total_bytes)
{
    std::string out;
    out.reserve(total_bytes + piece.size());
    while (out.size() < total_bytes)
        out += piece;
    return out;
}

TEST(UrlLarge, LongPathsDotsAndEscapes)
{
    std::string const segments = repeat("a/", kMiB);
    Url const long_path = must_parse("https://h/" + segments);
    EXPECT_EQ(long_path.pathname().size(), 1 + segments.size());

    // Single dots vanish, double dots climb back up to the root.
    EXPECT_EQ(must_parse("https://h/" + repeat("./", kMiB) + "x").pathname(), "/x");
    EXPECT_EQ(must_parse("https://h/" + repeat("a/../", kMiB) + "x").pathname(), "/x");
    EXPECT_EQ(must_parse("https://h/" + repeat("../", kMiB) + "x").pathname(), "/x");
    EXPECT_EQ(must_parse("https://h/" + repeat("%2e/", kMiB) + "x").pathname(), "/x");

    // Escapes are kept as they are in every component; spaces are encoded.
    std::string const escapes = repeat("%41", kMiB);
    std::string const spaces = repeat(" ", kMiB);
    // (The last character is not a space: trailing spaces are stripped.)
    Url const encoded
        = must_parse("https://h/" + escapes + spaces + "?" + escapes + spaces + "#" + escapes + spaces + "x");
    EXPECT_EQ(encoded.pathname().size(), 1 + escapes.size() + 3 * spaces.size());
    EXPECT_EQ(encoded.search().size(), 1 + escapes.size() + 3 * spaces.size());
    EXPECT_EQ(encoded.hash().size(), 1 + escapes.size() + 3 * spaces.size() + 1);

    // An opaque path with many spaces.
    EXPECT_EQ(must_parse("sc:" + spaces + "x?q").pathname().size(), spaces.size() + 1);
}

TEST(UrlLarge, LongHostsPortsAndCredentials)
{
    std::string const dotted = repeat("a.", kMiB);
    EXPECT_EQ(must_parse("https://" + dotted + "/").hostname(), dotted);
    // Many dots ending in a number: the IPv4 check fails fast, not per label.
    EXPECT_FALSE(parse("https://" + dotted + "1/").has_value());
    EXPECT_FALSE(parse("https://0x" + repeat("f", kMiB) + "/").has_value());
    EXPECT_EQ(must_parse("https://h:" + repeat("0", kMiB) + "8080/").port(), "8080");
    EXPECT_FALSE(parse("https://h:" + repeat("9", kMiB) + "/").has_value());

    // Every "@" but the last belongs to the credentials.
    std::string const ats = repeat("u@", kMiB);
    Url const credentials = must_parse("https://" + ats + "h/");
    EXPECT_EQ(credentials.hostname(), "h");
    EXPECT_EQ(credentials.username().size(), 1 + 4 * (ats.size() / 2 - 1));  // "u", then "%40u" each

    // A long non-ASCII domain must not be refused for
    // its length (no DNS length checks).
    std::string const umlauts = repeat("\xC3\xBC.", kMiB / 4);
    auto long_idn = parse("https://" + umlauts + "/");
    ASSERT_TRUE(long_idn.has_value()) << long_idn.error().reason;
    EXPECT_TRUE(long_idn->hostname().starts_with("xn--tda.xn--tda."));
}

TEST(UrlLarge, SerialisationParsesBackToItself)
{
    std::string const input = "https://h/" + repeat("\xC3\xA9/..//x%", kMiB) + "?q#\xE2\x82\xAC";
    Url const url = must_parse(input);
    Url const again = must_parse(url.href());
    EXPECT_EQ(again.href(), url.href());
}

}  // namespace
