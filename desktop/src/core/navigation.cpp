#include <uvo/core/navigation.h>

#include <uvo/core/app_address.h>

#include <array>
#include <string_view>

namespace uvo::core {

namespace {

constexpr std::array<std::string_view, 4> kExternalSchemes { "http", "https", "mailto", "tel" };

}  // namespace

shell::NavigationDecision allow_navigation(url::Url const& app_address, url::Url const& target)
{
    using shell::NavigationAction;
    auto href = target.href();
    if (href == "about:blank")
        return { NavigationAction::Stay, {} };
    if (same_scheme_host_port_as_app(app_address, target))
        return { NavigationAction::Stay, {} };
    for (auto scheme : kExternalSchemes) {
        if (target.scheme() == scheme)
            return { NavigationAction::OpenOutside, std::move(href) };
    }
    return { NavigationAction::Refuse, {} };
}

shell::NavigationDecision allow_new_window(url::Url const& app_address, url::Url const& target)
{
    auto decision = allow_navigation(app_address, target);
    if (decision.action == shell::NavigationAction::Stay && !same_scheme_host_port_as_app(app_address, target))
        return { shell::NavigationAction::Refuse, {} };
    return decision;
}

bool shows_error_page(url::Url const& app_address, url::Url const& target)
{
    return same_scheme_host_port_as_app(app_address, target);
}

bool apply_navigation(shell::App& app, shell::NavigationDecision const& decision)
{
    switch (decision.action) {
    case shell::NavigationAction::Stay:
        return true;
    case shell::NavigationAction::OpenOutside:
        (void)app.opener().open_url(decision.url_text); // a missing handler changes nothing: the navigation stays cancelled
        return false;
    case shell::NavigationAction::Refuse:
        return false;
    }
    return false;
}

}  // namespace uvo::core
