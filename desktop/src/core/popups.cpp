#include <uvo/core/popups.h>

#include <uvo/core/app_address.h>
#include <uvo/core/main_window.h>
#include <uvo/core/shown_text.h>

#include <algorithm>

namespace uvo::core {

namespace {

bool is_web(url::Url const& target)
{
    return target.scheme() == "http" || target.scheme() == "https";
}

// The address a page's origin is read from: a blob: document's is the web
// address it was made under.
std::optional<url::Url> maker_of_blob(url::Url const& page)
{
    if (page.scheme() != "blob")
        return std::nullopt;
    auto inner = url::parse(page.pathname());
    if (!inner || !is_web(*inner))
        return std::nullopt;
    return std::move(*inner);
}

}  // namespace

bool opens_popup(url::Url const& app_address, NewWindowSource source, bool user_gesture, url::Url const* target)
{
    if (source == NewWindowSource::LinkClick || !user_gesture)
        return false;
    if (!target)
        return true;
    return popup_navigation(app_address, *target).action == shell::NavigationAction::Stay;
}

shell::NavigationDecision popup_navigation(url::Url const& app_address, url::Url const& target)
{
    auto href = target.href();
    if (href == "about:blank" || target.scheme() == "https" || (target.scheme() == "http" && same_scheme_host_port_as_app(app_address, target)))
        return { shell::NavigationAction::Stay, {} };
    if (target.scheme() == "blob" && same_origin_as_app(app_address, target))
        return { shell::NavigationAction::Stay, {} };
    if (target.scheme() == "http" || target.scheme() == "mailto" || target.scheme() == "tel")
        return { shell::NavigationAction::OpenOutside, std::move(href) };
    return { shell::NavigationAction::Refuse, {} };
}

std::string popup_title(url::Url const& shown_page, std::string_view page_title)
{
    auto const maker = maker_of_blob(shown_page);
    auto const& page = maker ? *maker : shown_page;
    std::string title = is_web(page) ? page.host() : page.href();
    if (page.scheme() != "https" && is_web(page))
        title += kNotSecureMark;
    auto const shown = without_hidden_characters(page_title);
    if (shown.find_first_not_of(' ') != std::string::npos) {
        title += kTitleSeparator;
        title += shown;
    }
    return title;
}

std::string popup_label(unsigned number)
{
    return "popup-" + std::to_string(number);
}

constexpr shell::Size kPopupInnerSize { 800, 640 };
constexpr shell::Size kPopupMinInnerSize { 200, 150 };

shell::NavigationDecision popup_new_window(url::Url const& app_address, url::Url const& target)
{
    if (target.href() == "about:blank")
        return { shell::NavigationAction::Refuse, {} };
    return popup_navigation(app_address, target);
}

bool popup_shows_error_page(url::Url const& target)
{
    return is_web(target);
}

shell::WindowSpec popup_window_spec(std::string label, std::string opener, url::Url const* first_page)
{
    shell::WindowSpec spec;
    spec.label = std::move(label);
    spec.opener = std::move(opener);
    spec.url = *url::parse("about:blank");
    spec.title = popup_title(first_page ? *first_page : spec.url, {});
    spec.inner_size = kPopupInnerSize;
    spec.min_inner_size = kPopupMinInnerSize;
    spec.visible = true;
    return spec;
}

shell::Size popup_inner_size(shell::Size requested)
{
    auto side = [](std::uint32_t asked, std::uint32_t usual, std::uint32_t least) { return asked == 0 ? usual : std::max(asked, least); };
    return { side(requested.width, kPopupInnerSize.width, kPopupMinInnerSize.width), side(requested.height, kPopupInnerSize.height, kPopupMinInnerSize.height) };
}

std::optional<shell::Position> popup_position(shell::Position asked, shell::Size inner, WorkArea area)
{
    if (asked == shell::Position {})
        return std::nullopt;
    auto place = [](std::int32_t wanted, std::uint32_t side, std::uint32_t frame, std::int32_t origin, std::uint32_t room) {
        std::int64_t const last = std::int64_t { origin } + room - side - frame;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, origin, std::max<std::int64_t>(origin, last)));
    };
    return shell::Position {
        place(asked.x, inner.width, kWindowFrameAllowance.width, area.origin.x, area.size.width),
        place(asked.y, inner.height, kWindowFrameAllowance.height, area.origin.y, area.size.height),
    };
}

shell::PopupGeometry popup_geometry(shell::PopupAsked const& asked)
{
    if (!asked.work_area)
        return { popup_inner_size(asked.inner), std::nullopt };
    auto const inner = fit_inner_size(popup_inner_size(asked.inner), asked.work_area->size);
    return { inner, popup_position(asked.place, inner, *asked.work_area) };
}

}  // namespace uvo::core
