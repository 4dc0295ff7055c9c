// The URL record's serialiser and getters, origins and the scheme tables.

#include "detail.h"

#include <uvo/url/url.h>

namespace uvo::url {

// Turns a Url record back into text, derives its origin, and holds the scheme table that the
// parser shares. default_port is the root of that table: is_special_scheme is built on it, and
// effective_port falls back to it because the parser leaves a scheme's own port unset. href joins
// the stored components around pathname without encoding them again, so they must already be
// encoded when stored. origin reduces a record to scheme, host and port, or to an opaque value,
// which Origin then serialises and compares.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme)
{
    // "file" is special but has no default port, so it needs a test of its own.
    return default_port(scheme).has_value() || scheme == "file";
}

bool Url::is_special() const { return is_special_scheme(m_scheme); }

std::optional<std::uint16_t> Url::effective_port() const
{
    if (m_port)
        return m_port;
    return default_port(m_scheme);
}

std::string Url::href() const
{
    std::string out = m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        // A password without a username still needs its colon, giving "//:pw@".
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += m_host->serialized;
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0].empty()) {
        // Without it, "//x" at the start of the path would read as a host.
        out += "/.";
    }
    out += pathname();
    // An empty but present query keeps its "?" here, whereas search() returns an empty string for
    // it; the fragment and hash() differ in the same way.
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    return out;
}

std::string Url::protocol() const { return m_scheme + ":"; }

std::string Url::username() const { return m_username; }

std::string Url::password() const { return m_password; }

std::string Url::host() const
{
    if (!m_host)
        return {};
    if (m_port)
        return m_host->serialized + ":" + std::to_string(*m_port);
    return m_host->serialized;
}

std::string Url::hostname() const { return m_host ? m_host->serialized : std::string {}; }

std::string Url::port() const { return m_port ? std::to_string(*m_port) : std::string {}; }

std::string Url::pathname() const
{
    if (m_opaque_path)
        return *m_opaque_path;
    std::string out;
    // The slash goes before each segment, so [a, ""] gives "/a/" and an empty path gives an empty
    // string.
    for (auto const& segment : m_path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::search() const { return m_query && !m_query->empty() ? "?" + *m_query : std::string {}; }

std::string Url::hash() const { return m_fragment && !m_fragment->empty() ? "#" + *m_fragment : std::string {}; }

Origin Url::origin() const
{
    if (m_scheme == "blob") {
        // A blob URL has the origin of the URL in its path, when that is an
        // http(s) URL.
        auto inner = parse(pathname());
        // The inner URL is http or https, not blob, so this recursion goes one level deep.
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
        return Origin {};
    }
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss")
        return Origin { false, m_scheme, m_host, m_port };
    // "file" and every non-special scheme: an opaque origin.
    return Origin {};
}

FormPairs Url::search_params() const { return m_query ? parse_form_urlencoded(*m_query) : FormPairs {}; }

void Url::set_search_params(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    // An empty list removes the query altogether, so href does not end in a bare "?".
    std::string serialized = serialize_form_urlencoded(pairs);
    if (serialized.empty())
        m_query.reset();
    else
        m_query = std::move(serialized);
}

std::string Origin::serialize() const
{
    if (opaque)
        return "null";
    std::string out = scheme + "://";
    if (host)
        out += host->serialized;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

bool operator==(Origin const& a, Origin const& b)
{
    // An opaque origin equals nothing, not even itself, although two of them serialise to the same
    // "null"; comparing the serialised text is no substitute.
    if (a.opaque || b.opaque)
        return false;
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace uvo::url
