#include "gui.h"

#include <uvo/core/fatal.h>

#include "monitors.h"

namespace uvo::windows_backend {

// The tray reads the icon from m_settings, not from the moved-from parameter; this relies on
// m_settings being declared before m_tray.
Win32Gui::Win32Gui(shell::Events& events, GuiSettings settings)
    : m_events(events)
    , m_settings(std::move(settings))
    , m_tray(m_settings.icon, events)
    , m_hotkeys(events)
{
}

Win32Gui::~Win32Gui() = default;

Result<shell::Window*> Win32Gui::create_window(shell::WindowSpec spec)
{
    m_gone.clear(); // no window closed before is inside its own message now
    if (window(spec.label))
        return fail("une fenêtre " + spec.label + " existe déjà");
    Win32WebWindow* opener = nullptr;
    if (!spec.opener.empty()) {
        opener = window(spec.opener);
        if (!opener || !opener->web_view())
            return fail("la fenêtre " + spec.opener + " n'existe pas");
    }
    std::string const label = spec.label;
    std::string const script = spec.document_start_script;
    bool const dev_tools = spec.engine.dev_tools;

    auto created = Win32WebWindow::create(std::move(spec), m_settings.icon, [this](Win32WebWindow& window, shell::WindowEvent const& event) {
        return m_events.on_window_event(window, event);
    });
    if (!created)
        return std::unexpected(created.error());

    Win32WebWindow* window = created->get();
    WebViewSettings web;
    web.data_folder = m_settings.web_data_folder;
    web.document_start_script = script;
    web.dev_tools = dev_tools;
    web.on_navigation = [this, window](std::string_view url_text) { return m_events.on_navigation(*window, url_text); };
    web.on_new_window = [this, window](shell::NewWindowRequest const& request) {
        (void)m_events.on_new_window(*window, request); // a window it made answers the request through its web view
    };
    if (opener) {
        web.opener = opener->web_view();
        web.on_popup_ready = [this, window](shell::Size inner, shell::Position place) {
            auto const geometry = m_events.on_popup_ready(*window, { inner, place, window->work_area_at(place) });
            (void)window->show_secondary(geometry); // a window gone meanwhile shows nothing
        };
        // A secondary window whose view could not be made closes as its
        // close button would; the application goes on.
        web.on_failure = [window](Error const&) { (void)::PostMessageW(window->hwnd(), WM_CLOSE, 0, 0); };
    } else {
        web.on_failure = [](Error const& error) { core::fatal_stop(core::kSetUpFailureMessage, error.message); };
    }
    web.events = &m_events;
    web.window = window;
    window->on_permission_answer([this, window](shell::PermissionAnswer answer) { m_events.on_permission_answer(*window, answer); });
    if (auto attached = window->attach_web_view(m_settings.web_view_factory, std::move(web)); !attached)
        return std::unexpected(attached.error()); // the window goes with `created`

    window->on_destroyed([this](Win32WebWindow& gone) { on_window_destroyed(gone); });
    m_windows.emplace(label, std::move(*created));
    return window;
}

void Win32Gui::on_window_destroyed(Win32WebWindow& window)
{
    m_events.on_window_destroyed(window);
    // Still inside the window's last message: dropped by the next window
    // made, or with the GUI.
    if (auto it = m_windows.find(window.label()); it != m_windows.end() && it->second.get() == &window) {
        m_gone.push_back(std::move(it->second));
        m_windows.erase(it);
    }
}

Win32WebWindow* Win32Gui::window(std::string_view label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<shell::Monitor> Win32Gui::monitors() const
{
    return current_monitors();
}

}  // namespace uvo::windows_backend
