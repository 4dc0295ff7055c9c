// The basic URL parser, written as the URL Standard's state machine. It works
// on UTF-8 bytes: every state that keeps a non-ASCII code point percent-encodes
// it, and encoding its bytes one by one gives the same text. The input is
// repaired to valid UTF-8 first, so a stray byte becomes an encoded U+FFFD.
//
// Linear time: the pointer only moves back over a buffer that is then
// consumed (the authority rewind), path segments are pushed and popped at the
// end of a vector, and nothing is ever inserted into or erased from the
// middle of a string.

#include "detail.h"

#include <uvo/utf8/utf8.h>

#include <uvo/url/url.h>

namespace uvo::url {

namespace {

using detail::EncodeSet;

// Turns text into a Url record or an error by feeding it, one byte per turn, to a state machine.
// parse cleans the text with preprocess and runs a temporary Parser over it; resolve does the same
// with a base URL supplied. Parser::run collects bytes in one buffer shared by the states and
// writes finished components into m_url, which it hands over at the end. A state that wants its
// successor to see the same byte calls step_back before the loop increments. The end of input
// arrives as kEof, so the last component is stored by the branches that handle delimiters.
constexpr int kEof = -1;

[[nodiscard]] bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

[[nodiscard]] bool is_normalized_windows_drive_letter(std::string_view s)
{
    return is_windows_drive_letter(s) && s[1] == ':';
}

// Whether `s` starts with a Windows drive letter followed by nothing or by one
// of "/", "\", "?", "#".
[[nodiscard]] bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    // Returning here also keeps the read of s[2] below in bounds. "C|/x" passes, while "C|x" fails
    // and is handled as an ordinary segment name.
    if (s.size() == 2)
        return true;
    char const c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lowers only `a`, so `b` has to be passed in lower case already: "%2E" matches "%2e", but not
// with the arguments swapped.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (detail::ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
            return false;
    }
    return true;
}

[[nodiscard]] bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

[[nodiscard]] bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Strips leading and trailing C0 controls and spaces, then drops every tab,
// line feed and carriage return, then repairs invalid UTF-8.
[[nodiscard]] std::string preprocess(std::string_view input)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // be stripped like a control.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    if (!utf8::is_valid(out))
        out = utf8::sanitize(out);
    return out;
}

}  // namespace

// Holds the state of one parse. The input is expected to have gone through preprocess, the base is
// borrowed and may be null, and run moves the result out, so an object serves for a single run.
class Parser {
public:
    Parser(std::string input, Url const* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    [[nodiscard]] std::expected<Url, UrlError> run();

private:
    enum class State : std::uint8_t {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // The code point at the pointer (a byte here), or kEof past the end.
    [[nodiscard]] int c() const
    {
        // The cast keeps bytes in 0 to 255, so none of them can be mistaken for kEof, which is -1.
        return m_pointer < m_input.size() ? static_cast<unsigned char>(m_input[m_pointer]) : kEof;
    }
    // The input after the pointer.
    [[nodiscard]] std::string_view remaining() const
    {
        return m_pointer + 1 < m_input.size() ? std::string_view(m_input).substr(m_pointer + 1) : std::string_view {};
    }
    // Reads the scheme stored so far, so it answers false until m_url.m_scheme is set; a state
    // that uses it, or is_slash, must come after that assignment.
    [[nodiscard]] bool special() const { return is_special_scheme(m_url.m_scheme); }
    // "c is "/", or the URL is special and c is "\"".
    [[nodiscard]] bool is_slash(int ch) const { return ch == '/' || (ch == '\\' && special()); }

    void shorten_path()
    {
        auto& path = m_url.m_path;
        if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
            return;
        if (!path.empty())
            path.pop_back();
    }

    // Needs a non-null base, which is checked before the Relative state can be entered. File URLs
    // do not come here; their states copy the host alone.
    void copy_authority_from_base()
    {
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
    }

    // Moves the pointer one back; the main loop's increment then stays put.
    // At 0 it wraps, and the increment brings it back to 0.
    void step_back() { --m_pointer; }

    std::string m_input;
    Url const* m_base;
    Url m_url;
    // Unsigned, so stepping back from 0 gives the largest value and the next increment returns to
    // 0; the end test in run has to except that value.
    std::size_t m_pointer { 0 };
};

std::expected<Url, UrlError> Parser::run()
{
    auto fail = [](char const* reason) { return std::unexpected(UrlError { reason }); };

    State state = State::SchemeStart;
    // Reused by several states for the component in progress. Each leaves it empty for its
    // successor, apart from the drive letter that FileHost passes on to Path.
    std::string buffer;
    bool at_sign_seen = false;
    // Keeps the colons inside "[::1]:80" from ending the host; the one after "]" starts the port.
    bool inside_brackets = false;
    // Stays set across later "@" signs, so in "u:p@q@h" the "q" still extends the password.
    bool password_token_seen = false;
    // The port is accumulated while reading, saturating above 65535.
    std::uint32_t port_value = 0;

    for (m_pointer = 0;; ++m_pointer) {
        int const ch = c();
        switch (state) {
        case State::SchemeStart:
            if (ch != kEof && detail::is_ascii_alpha(static_cast<unsigned char>(ch))) {
                buffer += static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(ch)));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                step_back();
            }
            break;

        case State::Scheme:
            if (ch != kEof
                && (detail::is_ascii_alnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.')) {
                buffer += static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(ch)));
            } else if (ch == ':') {
                m_url.m_scheme = std::move(buffer);
                buffer.clear();
                // "file" is itself a special scheme, so it has to be tested before the special()
                // branches would claim it.
                if (m_url.m_scheme == "file") {
                    state = State::File;
                } else if (special() && m_base != nullptr && m_base->m_scheme == m_url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining().starts_with('/')) {
                    state = State::PathOrAuthority;
                    ++m_pointer;
                } else {
                    // Has to be engaged here, since OpaquePath appends through the optional
                    // without testing it. "mailto:x" takes this branch.
                    m_url.m_opaque_path = std::string {};
                    state = State::OpaquePath;
                }
            } else {
                // No colon ended the scheme, so "foo/bar" had none: the parse restarts at the
                // first byte, now as a relative reference.
                buffer.clear();
                state = State::NoScheme;
                m_pointer = 0;
                step_back();
            }
            break;

        case State::NoScheme:
            // Past this test the base is non-null, which the relative states rely on. Against an
            // opaque base such as "mailto:x" a reference must start with "#"; "y" fails.
            if (m_base == nullptr || (m_base->has_opaque_path() && ch != '#'))
                return fail("missing scheme");
            if (m_base->has_opaque_path() && ch == '#') {
                m_url.m_scheme = m_base->m_scheme;
                m_url.m_opaque_path = m_base->m_opaque_path;
                m_url.m_query = m_base->m_query;
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (m_base->m_scheme != "file") {
                state = State::Relative;
                step_back();
            } else {
                state = State::File;
                step_back();
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (ch == '/' && remaining().starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                state = State::Relative;
                step_back();
            }
            break;

        case State::PathOrAuthority:
            if (ch == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                step_back();
            }
            break;

        case State::Relative:
            // Comes before is_slash, which consults the scheme: with an http base a leading
            // backslash would otherwise not count as a slash.
            m_url.m_scheme = m_base->m_scheme;
            if (is_slash(ch)) {
                state = State::RelativeSlash;
            } else {
                // Starts from the base, then overrides what the reference supplies. An empty
                // reference overrides nothing and yields the base without its fragment, which is
                // not copied.
                copy_authority_from_base();
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (ch == '?') {
                    m_url.m_query = std::string {};
                    state = State::Query;
                } else if (ch == '#') {
                    m_url.m_fragment = std::string {};
                    state = State::Fragment;
                } else if (ch != kEof) {
                    m_url.m_query.reset();
                    shorten_path();
                    state = State::Path;
                    step_back();
                }
            }
            break;

        case State::RelativeSlash:
            if (special() && (ch == '/' || ch == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (ch == '/') {
                state = State::Authority;
            } else {
                copy_authority_from_base();
                state = State::Path;
                step_back();
            }
            break;

        case State::SpecialAuthoritySlashes:
            if (ch == '/' && remaining().starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                step_back();
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (ch != '/' && ch != '\\') {
                state = State::Authority;
                step_back();
            }
            break;

        case State::Authority:
            if (ch == '@') {
                // A second "@" shows that the earlier one belonged to the credentials, so it is
                // put back in encoded form: "a@b@h" has the username "a%40b".
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (unsigned char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    detail::append_encoded(password_token_seen ? m_url.m_password : m_url.m_username, b,
                                           EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
                if (at_sign_seen && buffer.empty())
                    return fail("missing host after credentials");
                m_pointer -= buffer.size() + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(ch);
            }
            break;

        case State::Host:
            if (ch == ':' && !inside_brackets) {
                if (buffer.empty())
                    return fail("missing host");
                auto host = parse_host(buffer, !special());
                if (!host)
                    return std::unexpected(host.error());
                m_url.m_host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
                step_back();
                if (special() && buffer.empty())
                    return fail("missing host");
                auto host = parse_host(buffer, !special());
                if (!host)
                    return std::unexpected(host.error());
                m_url.m_host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (ch == '[')
                    inside_brackets = true;
                if (ch == ']')
                    inside_brackets = false;
                buffer += static_cast<char>(ch);
            }
            break;

        case State::Port:
            if (ch != kEof && detail::is_ascii_digit(static_cast<unsigned char>(ch))) {
                buffer += static_cast<char>(ch);
                // As the limit is tested after each digit, the value is at most 65535 before the
                // multiplication, so it peaks at 655359 and cannot overflow 32 bits.
                port_value = port_value * 10 + static_cast<std::uint32_t>(ch - '0');
                if (port_value > 65535)
                    return fail("port out of range");
            } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
                if (!buffer.empty()) {
                    auto const port = static_cast<std::uint16_t>(port_value);
                    if (default_port(m_url.m_scheme) == port)
                        m_url.m_port.reset();
                    else
                        m_url.m_port = port;
                    buffer.clear();
                }
                state = State::PathStart;
                step_back();
            } else {
                return fail("invalid port");
            }
            break;

        case State::File:
            m_url.m_scheme = "file";
            m_url.m_host = Host {};
            if (ch == '/' || ch == '\\') {
                state = State::FileSlash;
            } else if (m_base != nullptr && m_base->m_scheme == "file") {
                m_url.m_host = m_base->m_host;
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (ch == '?') {
                    m_url.m_query = std::string {};
                    state = State::Query;
                } else if (ch == '#') {
                    m_url.m_fragment = std::string {};
                    state = State::Fragment;
                } else if (ch != kEof) {
                    m_url.m_query.reset();
                    if (!starts_with_windows_drive_letter(std::string_view(m_input).substr(m_pointer)))
                        shorten_path();
                    else
                        m_url.m_path.clear();
                    state = State::Path;
                    step_back();
                }
            } else {
                state = State::Path;
                step_back();
            }
            break;

        case State::FileSlash:
            if (ch == '/' || ch == '\\') {
                state = State::FileHost;
            } else {
                if (m_base != nullptr && m_base->m_scheme == "file") {
                    m_url.m_host = m_base->m_host;
                    if (!starts_with_windows_drive_letter(std::string_view(m_input).substr(m_pointer))
                        && !m_base->m_path.empty() && is_normalized_windows_drive_letter(m_base->m_path[0]))
                        m_url.m_path.push_back(m_base->m_path[0]);
                }
                state = State::Path;
                step_back();
            }
            break;

        case State::FileHost:
            if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                step_back();
                if (is_windows_drive_letter(buffer)) {
                    // The buffer is kept: it becomes the path's first segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    m_url.m_host = Host {};
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, false);
                    if (!host)
                        return std::unexpected(host.error());
                    if (host->serialized == "localhost")
                        *host = Host {};
                    m_url.m_host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(ch);
            }
            break;

        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (ch != '/' && ch != '\\')
                    step_back();
            } else if (ch == '?') {
                m_url.m_query = std::string {};
                state = State::Query;
            } else if (ch == '#') {
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (ch != kEof) {
                state = State::Path;
                if (ch != '/')
                    step_back();
            }
            break;

        case State::Path:
            if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
                bool const slash = is_slash(ch);
                if (is_double_dot_segment(buffer)) {
                    // If no slash follows the dots, an empty segment is added to keep the trailing
                    // slash: "/a/b/.." goes from [a, b] to [a] to [a, ""], which is "/a/". A final
                    // single dot does likewise.
                    shorten_path();
                    if (!slash)
                        m_url.m_path.emplace_back();
                } else if (is_single_dot_segment(buffer) && !slash) {
                    m_url.m_path.emplace_back();
                } else if (!is_single_dot_segment(buffer)) {
                    // Just the first segment of a file path is taken as a drive: "/C|/x" becomes
                    // "/C:/x", while "/a/C|" keeps its bar.
                    if (m_url.m_scheme == "file" && m_url.m_path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    m_url.m_path.push_back(std::move(buffer));
                }
                buffer.clear();
                if (ch == '?') {
                    m_url.m_query = std::string {};
                    state = State::Query;
                } else if (ch == '#') {
                    m_url.m_fragment = std::string {};
                    state = State::Fragment;
                }
            } else {
                detail::append_encoded(buffer, static_cast<unsigned char>(ch), EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (ch == '?') {
                m_url.m_query = std::string {};
                state = State::Query;
            } else if (ch == '#') {
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (ch == ' ') {
                // A space before the query or fragment is encoded, so that
                // taking those away later cannot leave a trailing space.
                std::string_view const rest = remaining();
                // Of several spaces before the delimiter the last alone is encoded, which is
                // enough to protect the rest. A space at the very end of the input cannot occur,
                // as preprocess strips it.
                if (rest.starts_with('?') || rest.starts_with('#'))
                    *m_url.m_opaque_path += "%20";
                else
                    *m_url.m_opaque_path += ' ';
            } else if (ch != kEof) {
                detail::append_encoded(*m_url.m_opaque_path, static_cast<unsigned char>(ch), EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (ch == '#') {
                m_url.m_fragment = std::string {};
                state = State::Fragment;
            } else if (ch != kEof) {
                // The dereference relies on the state that moved to Query having engaged m_query,
                // even for an empty query; a new transition to Query or Fragment has to do the
                // same for its optional.
                detail::append_encoded(*m_url.m_query, static_cast<unsigned char>(ch),
                                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;

        case State::Fragment:
            if (ch != kEof)
                detail::append_encoded(*m_url.m_fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
            break;
        }

        // The wrapped value that step_back leaves at 0 exceeds any length, so without the first
        // test an input such as "/x" would stop before it was resolved.
        if (m_pointer != static_cast<std::size_t>(-1) && m_pointer >= m_input.size())
            break;
    }
    // A member is not moved implicitly on return, hence the std::move.
    return std::move(m_url);
}

std::expected<Url, UrlError> parse(std::string_view input, Url const* base)
{
    return Parser(preprocess(input), base).run();
}

std::expected<Url, UrlError> resolve(Url const& base, std::string_view reference)
{
    // A reference with its own scheme mostly ignores the base, but one that repeats a special
    // base's scheme without "//" is still resolved against it.
    return parse(reference, &base);
}

}  // namespace uvo::url
