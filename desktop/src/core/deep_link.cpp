#include <uvo/core/deep_link.h>

#include <algorithm>

#include <uvo/core/app_address.h>
#include <uvo/core/fatal.h>
#include <uvo/core/main_window.h>

namespace uvo::core {

namespace {

bool is_unreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

template<typename Schemes>
std::optional<url::Url> recognise(std::vector<std::string> const& args, Schemes const& schemes)
{
    if (args.size() != 2)
        return std::nullopt;
    auto link = url::parse(args[1]);
    if (!link)
        return std::nullopt;
    bool const configured = std::any_of(schemes.begin(), schemes.end(), [&](auto const& scheme) {
        return link->scheme() == scheme;
    });
    if (!configured)
        return std::nullopt;
    return std::move(*link);
}

}  // namespace

std::optional<url::Url> recognise_link(std::vector<std::string> const& args, std::span<std::string_view const> schemes)
{
    return recognise(args, schemes);
}

bool is_valid_sign_in_code(std::string_view code)
{
    return code.size() >= kMinCodeLength && code.size() <= kMaxCodeLength && std::all_of(code.begin(), code.end(), is_unreserved);
}

void handle_deep_link(shell::App& app, url::Url const& link)
{
    if (link.scheme() != kLinkScheme)
        return;
    auto const& host = link.host_value();
    if (!host || host->serialized != kSignInHost) {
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
        auto address = sign_in_address(app_url(app.config()), code->second);
        if (!address)
            fatal_stop(kSignInAddressFailureMessage, address.error().message);
        (void)window->navigate(*address); // the window still comes forward, on the page it had
    }
    show_main_window(app, false);
}

void set_up_deep_links(shell::App& app)
{
    auto& schemes = app.url_schemes();
    (void)schemes.register_schemes(); // links then only reach a running instance through a second launch
    schemes.subscribe([&app](std::vector<url::Url> const& links) {
        for (auto const& link : links)
            handle_deep_link(app, link);
    });
    auto current = schemes.current_links();
    if (!current)
        return; // an unreadable command line holds no link to act on
    for (auto const& link : *current)
        handle_deep_link(app, link);
}

LinkHub::LinkHub(std::vector<std::string> schemes, std::vector<std::string> const& own_args)
    : m_schemes(std::move(schemes))
{
    if (auto link = recognise(own_args, m_schemes))
        m_current.push_back(std::move(*link));
}

void LinkHub::subscribe(shell::LinkSubscriber subscriber)
{
    m_subscribers.push_back(std::move(subscriber));
}

Result<std::vector<url::Url>> LinkHub::current_links()
{
    return m_current;
}

void LinkHub::hand_over(std::vector<std::string> const& args)
{
    auto link = recognise(args, m_schemes);
    if (!link)
        return;
    m_current = { std::move(*link) };
    // A copy: a subscriber may subscribe or hand over again while it runs.
    auto const subscribers = m_subscribers;
    auto const delivered = m_current;
    for (auto const& subscriber : subscribers)
        subscriber(delivered);
}

}  // namespace uvo::core
