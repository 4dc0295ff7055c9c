// The LaunchForward payload. A library of its own (uvo_launch_forward) that
// needs only uvo_utf8: the launcher links it without the rest of the core, so
// a second launch pulls in no Unicode library.

#include <uvo/core/launch_forward.h>

#include <cstddef>

#include <uvo/utf8/utf8.h>

namespace uvo::core {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t const at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string encode_launch_forward(std::string_view working_directory, std::vector<std::string> const& args)
{
    std::string payload = utf8::sanitize(working_directory);
    for (auto const& arg : args) {
        payload.push_back('\0');
        payload.append(utf8::sanitize(arg));
    }
    return payload;
}

std::optional<LaunchForward> decode_launch_forward(std::uint32_t format, std::string_view payload)
{
    char separator = '\0';
    if (format == kLaunchForwardFormat) {
        separator = '\0';
    } else if (format == kLaunchForwardLegacyFormat) {
        payload = payload.substr(0, payload.find('\0'));
        separator = '|';
    } else {
        return std::nullopt;
    }
    // The separators are ASCII, which sanitising leaves in place.
    std::string const text = utf8::sanitize(payload);
    auto const pieces = split(text, separator);
    LaunchForward forward;
    forward.working_directory = std::string(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i)
        forward.args.emplace_back(pieces[i]);
    return forward;
}

}  // namespace uvo::core
