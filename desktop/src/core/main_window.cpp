#include <uvo/core/main_window.h>

#include <algorithm>

#include <uvo/core/app_address.h>
#include <uvo/core/bridge.h>

namespace uvo::core {

shell::WindowSpec main_window_spec(url::Url const& app_address, std::string_view version, bool visible)
{
    shell::WindowSpec spec;
    spec.label = std::string(kMainWindowLabel);
    spec.url = app_address;
    spec.title = std::string(kMainWindowTitle);
    spec.inner_size = kMainWindowInnerSize;
    spec.min_inner_size = kMainWindowMinInnerSize;
    spec.visible = visible;
    spec.document_start_script = desktop_bridge_script(origin_text(app_address), version, platform_name());
    return spec;
}

shell::Size fit_inner_size(shell::Size wanted, std::optional<shell::Size> work_area)
{
    if (!work_area || work_area->width == 0 || work_area->height == 0)
        return wanted;
    auto fit = [](std::uint32_t side, std::uint32_t room, std::uint32_t allowance) {
        std::uint32_t const most = room > allowance ? room - allowance : 1;
        return std::max<std::uint32_t>(1, std::min(side, most));
    };
    return { fit(wanted.width, work_area->width, kWindowFrameAllowance.width), fit(wanted.height, work_area->height, kWindowFrameAllowance.height) };
}

Result<> set_initial_size(shell::Window& window, shell::Size inner, shell::Size minimum)
{
    auto const room = window.work_area();
    return window.set_initial_size(fit_inner_size(inner, room), fit_inner_size(minimum, room));
}

void show_main_window(shell::App& app, bool notify_page, shell::ActivationToken const& activation)
{
    shell::Window* window = app.window(kMainWindowLabel);
    if (!window)
        return;
    // Each step is tried whatever became of the one before: a window that
    // refuses to un-minimise may still show and take the focus.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus(activation);
    if (notify_page)
        (void)window->eval(kFocusScript); // the window is in front anyway; the page just misses the event
}

shell::CloseResponse handle_window_event(shell::Window& window, shell::WindowEvent const& event)
{
    if (event.kind != shell::WindowEventKind::CloseRequested || window.label() != kMainWindowLabel)
        return shell::CloseResponse::Proceed;
    (void)window.hide(); // a failed hide leaves the window on screen, still not destroyed
    return shell::CloseResponse::Prevent;
}

}  // namespace uvo::core
