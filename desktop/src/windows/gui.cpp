#include "gui.h"

#include <uvo/core/fatal.h>
#include <uvo/core/main_window.h>
#include <uvo/core/navigation.h>
#include <uvo/core/shortcut.h>
#include <uvo/core/tray.h>
#include <uvo/url/url.h>

#include "monitors.h"

namespace uvo::windows_backend {

Win32Gui::Win32Gui(shell::App& app, core::WindowStateStore& store, GuiSettings settings)
    : m_app(app)
    , m_store(store)
    , m_settings(std::move(settings))
    , m_tray(m_settings.icon, [this] { core::sync_login_item_mark(m_app); })
    , m_hotkeys([this](shell::Shortcut shortcut, shell::ShortcutState state) { core::handle_shortcut(m_app, shortcut, state); })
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

    auto created = Win32WebWindow::create(std::move(spec), m_settings.icon, [this](Win32WebWindow& window, shell::WindowEvent const& event) {
        m_store.on_window_event(window, event);
        return core::handle_window_event(window, event);
    });
    if (!created)
        return std::unexpected(created.error());

    WebViewSettings web;
    web.data_folder = m_settings.web_data_folder;
    web.initial_url = initial_url;
    web.document_start_script = script;
    web.decide = [policy](std::string_view url_text) {
        auto target = url::parse(url_text);
        if (!target || !policy)
            return shell::NavigationDecision { shell::NavigationAction::Refuse, {} };
        return policy(*target);
    };
    web.apply = [this](shell::NavigationDecision const& decision) { return core::apply_navigation(m_app, decision); };
    web.on_failure = [](Error const& error) { core::fatal_stop(core::kSetUpFailureMessage, error.message); };
    if (auto attached = (*created)->attach_web_view(m_settings.web_view_factory, std::move(web)); !attached)
        return attached; // the window goes with `created`

    Win32WebWindow* window = created->get();
    m_windows.emplace(label, std::move(*created));
    // Before the first show: a hidden window stays hidden, a shown one
    // appears with its restored geometry.
    m_store.on_window_ready(m_app, *window);
    window->start();
    return {};
}

Win32WebWindow* Win32Gui::window(std::string_view label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<Win32WebWindow*> Win32Gui::windows()
{
    std::vector<Win32WebWindow*> list;
    for (auto& [label, window] : m_windows)
        list.push_back(window.get());
    return list;
}

std::vector<shell::Monitor> Win32Gui::monitors() const
{
    return current_monitors();
}

}  // namespace uvo::windows_backend
