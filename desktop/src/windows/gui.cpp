#include "gui.h"

#include <uvo/core/fatal.h>
#include <uvo/core/navigation.h>
#include <uvo/url/url.h>

#include "monitors.h"

namespace uvo::windows_backend {

Win32Gui::Win32Gui(shell::App& app, shell::Events& events, GuiSettings settings)
    : m_app(app)
    , m_events(events)
    , m_settings(std::move(settings))
    , m_tray(m_settings.icon, events)
    , m_hotkeys(events)
{
}

Win32Gui::~Win32Gui() = default;

Result<> Win32Gui::create_window(shell::WindowSpec spec)
{
    if (window(spec.label))
        return fail("une fenêtre " + spec.label + " existe déjà");
    std::string const label = spec.label;
    std::string const initial_url = spec.url.href();
    std::string const script = spec.document_start_script;
    shell::NavigationPolicy const policy = spec.navigation_policy;
    shell::NewWindowPolicy const new_window_policy = spec.new_window_policy;

    auto created = Win32WebWindow::create(std::move(spec), m_settings.icon, [this](Win32WebWindow& window, shell::WindowEvent const& event) {
        return m_events.on_window_event(window, event);
    });
    if (!created)
        return std::unexpected(created.error());

    WebViewSettings web;
    web.data_folder = m_settings.web_data_folder;
    web.initial_url = initial_url;
    web.document_start_script = script;
    auto decide_with = [](shell::NavigationPolicy const& rule) {
        return [rule](std::string_view url_text) {
            auto target = url::parse(url_text);
            if (!target || !rule)
                return shell::NavigationDecision { shell::NavigationAction::Refuse, {} };
            return rule(*target);
        };
    };
    web.decide = decide_with(policy);
    web.decide_new_window = decide_with(new_window_policy);
    web.apply = [this](shell::NavigationDecision const& decision) { return core::apply_navigation(m_app, decision); };
    web.on_failure = [](Error const& error) { core::fatal_stop(core::kSetUpFailureMessage, error.message); };
    if (auto attached = (*created)->attach_web_view(m_settings.web_view_factory, std::move(web)); !attached)
        return attached; // the window goes with `created`

    Win32WebWindow* window = created->get();
    m_windows.emplace(label, std::move(*created));
    // Before the first show: a hidden window stays hidden, a shown one
    // appears with its restored geometry.
    m_events.on_window_created(*window);
    window->start();
    return {};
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
