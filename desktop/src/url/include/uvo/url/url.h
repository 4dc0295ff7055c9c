#pragma once

// A URL library following the WHATWG URL Standard: the basic URL parser with
// and without a base, the serialiser, the URL API getters, origins, and the
// application/x-www-form-urlencoded rules. It depends on the standard library
// and ICU (for domain-to-ASCII) only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uvo::url {

// Why a parse failed, as a short English reason ("invalid host", "missing
// scheme", …). It ends up after "UVO_APP_URL invalide: " in messages.
struct UrlError {
    std::string reason;
};

enum class HostKind : std::uint8_t {
    Domain,  // an ASCII domain after domain-to-ASCII (special schemes)
    Ipv4,
    Ipv6,
    Opaque,  // a percent-encoded opaque host (non-special schemes)
    Empty,   // the empty host (e.g. "file:///x", "sc://")
};

struct Host {
    HostKind kind { HostKind::Empty };
    // The serialised host: "example.com", "192.0.2.1", "[2001:db8::1]", "auth", "".
    std::string serialized;

    friend bool operator==(Host const&, Host const&) = default;
};

// The origin of a URL: a tuple (scheme, host, port) or an opaque origin.
struct Origin {
    bool opaque { true };
    std::string scheme;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // explicit port; null when it was the default

    // "scheme://host[:port]", or "null" for an opaque origin.
    [[nodiscard]] std::string serialize() const;

    // Same-origin: two tuple origins with equal scheme, host and port; an
    // opaque origin equals nothing here (it is only equal to itself, which a
    // value type cannot tell).
    friend bool operator==(Origin const&, Origin const&);
};

class Url {
public:
    // Components, unserialised.
    [[nodiscard]] std::string const& scheme() const { return m_scheme; }
    [[nodiscard]] std::string const& raw_username() const { return m_username; }
    [[nodiscard]] std::string const& raw_password() const { return m_password; }
    [[nodiscard]] std::optional<Host> const& host_value() const { return m_host; }
    [[nodiscard]] std::optional<std::uint16_t> port_number() const { return m_port; }
    // The explicit port, else the scheme's default port, else none.
    [[nodiscard]] std::optional<std::uint16_t> effective_port() const;
    [[nodiscard]] bool has_opaque_path() const { return m_opaque_path.has_value(); }
    [[nodiscard]] std::optional<std::string> const& query() const { return m_query; }
    [[nodiscard]] std::optional<std::string> const& fragment() const { return m_fragment; }
    [[nodiscard]] bool is_special() const;

    // The serialiser and the URL API getters, with the standard's exact texts.
    [[nodiscard]] std::string href() const;
    [[nodiscard]] std::string protocol() const;  // "https:"
    [[nodiscard]] std::string username() const;
    [[nodiscard]] std::string password() const;
    [[nodiscard]] std::string host() const;      // hostname plus ":port" when there is a port
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port() const;      // "" or the decimal port
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;    // "" or "?" + query
    [[nodiscard]] std::string hash() const;      // "" or "#" + fragment

    [[nodiscard]] Origin origin() const;

    // The query read as form-urlencoded pairs (what URLSearchParams holds);
    // empty when there is no query.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> search_params() const;

    // Replaces the query by the form-urlencoded serialisation of the pairs
    // (what URLSearchParams does on every change); an empty list leaves no
    // query at all.
    void set_search_params(std::vector<std::pair<std::string, std::string>> const& pairs);
    // Sets the raw query (already percent-encoded), or removes it.
    void set_query(std::optional<std::string> query) { m_query = std::move(query); }

    friend bool operator==(Url const& a, Url const& b) { return a.href() == b.href(); }

private:
    friend class Parser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<Host> m_host;
    std::optional<std::uint16_t> m_port;
    std::vector<std::string> m_path;             // segments of a hierarchical path
    std::optional<std::string> m_opaque_path;    // set for "mailto:x", "about:blank", …
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The basic URL parser: `input` against an optional base. Leading and
// trailing C0 controls and spaces are stripped, tabs and newlines removed;
// invalid UTF-8 is read as U+FFFD (and so percent-encoded as %EF%BF%BD).
// Linear in the input's length.
[[nodiscard]] std::expected<Url, UrlError> parse(std::string_view input, Url const* base = nullptr);

// Resolution of a reference against a base: parse(reference, &base).
[[nodiscard]] std::expected<Url, UrlError> resolve(Url const& base, std::string_view reference);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21), none otherwise.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

// The host parser on its own (for special or opaque hosts).
[[nodiscard]] std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque);

// domain-to-ASCII with the standard's UTS #46 settings (beStrict false): an
// ASCII domain is only lower-cased, "xn--" labels included; any other goes
// through ICU. Fails on an empty result or a forbidden domain code point.
[[nodiscard]] std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

// application/x-www-form-urlencoded: parsing (split at "&", skip empty
// pieces, split at the first "=", "+" to space, percent-decode, invalid UTF-8
// to U+FFFD) and serialising (the URLSearchParams byte rules).
using FormPairs = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] FormPairs parse_form_urlencoded(std::string_view input);
[[nodiscard]] std::string serialize_form_urlencoded(FormPairs const& pairs);

}  // namespace uvo::url
