#include "gui.h"

#include <uvo/core/fatal.h>

#include "monitors.h"

namespace uvo::windows_backend {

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
    if (window(spec.label))
        return fail("une fenêtre " + spec.label + " existe déjà");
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
        (void)m_events.on_new_window(*window, request); // no window: this backend makes no secondary window
    };
    web.on_failure = [](Error const& error) { core::fatal_stop(core::kSetUpFailureMessage, error.message); };
    web.events = &m_events;
    web.window = window;
    window->on_permission_answer([this, window](shell::PermissionAnswer answer) { m_events.on_permission_answer(*window, answer); });
    if (auto attached = window->attach_web_view(m_settings.web_view_factory, std::move(web)); !attached)
        return std::unexpected(attached.error()); // the window goes with `created`

    m_windows.emplace(label, std::move(*created));
    return window;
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
