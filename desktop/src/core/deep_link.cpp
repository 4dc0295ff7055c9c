#include <uvo/core/deep_link.h>

#include <algorithm>

#include <uvo/core/app_address.h>
#include <uvo/core/main_window.h>

namespace uvo::core {

namespace {

bool is_unreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<url::Url> recognise_link(std::vector<std::string> const& args, std::vector<std::string> const& schemes)
{
    if (args.size() != 2)
        return std::nullopt;
    auto link = url::parse(args[1]);
    if (!link)
        return std::nullopt;
    if (std::find(schemes.begin(), schemes.end(), link->scheme()) == schemes.end())
        return std::nullopt;
    return std::move(*link);
}

bool is_valid_sign_in_code(std::string_view code)
{
    return code.size() >= kMinCodeLength && code.size() <= kMaxCodeLength && std::all_of(code.begin(), code.end(), is_unreserved);
}

void handle_deep_link(shell::App& app, url::Url const& app_address, url::Url const& link, BringForward bring)
{
    bool const forward = bring == BringForward::AsTheLinkSays;
    if (link.scheme() != kLinkScheme)
        return;
    auto const& host = link.host_value();
    if (!host || host->serialized != kSignInHost) {
        if (forward)
            show_main_window(app, false);
        return;
    }
    auto const& query = link.query();
    if (!query || query->empty())
        return;
    // Only the first pair named "code" counts, valid or not.
    auto const pairs = url::parse_form_urlencoded(*query);
    auto const code = std::find_if(pairs.begin(), pairs.end(), [](auto const& pair) { return pair.first == "code"; });
    if (code == pairs.end() || !is_valid_sign_in_code(code->second))
        return;
    if (shell::Window* window = app.window(kMainWindowLabel)) {
        // The application checked at start that its address can serve as a
        // base, so this cannot fail.
        if (auto address = sign_in_address(app_address, code->second))
            (void)window->navigate(*address); // the window still comes forward, on the page it had
    }
    if (forward)
        show_main_window(app, false);
}

}  // namespace uvo::core
