#include <uvo/core/shortcut.h>

#include <algorithm>
#include <string>

#include <uvo/core/fatal.h>
#include <uvo/core/main_window.h>
#include <uvo/system/stderr.h>

namespace uvo::core {

void claim_shortcut(shell::App& app)
{
    app.shortcuts().register_shortcut(kAltSpace, [](Result<> registered) {
        if (registered)
            return;
        std::string line(kShortcutRefusedPrefix);
        line.append(registered.error().message).append("\n");
        (void)system::write_stderr_line(line); // without a standard error the line is lost, and the application runs on
    });
}

bool ShortcutPresses::is_new_press(shell::Shortcut shortcut, shell::ShortcutState state)
{
    auto const down = std::ranges::find(m_down, shortcut);
    if (state == shell::ShortcutState::Released) {
        if (down != m_down.end())
            m_down.erase(down);
        return false;
    }
    if (down != m_down.end())
        return false;
    m_down.push_back(shortcut);
    return true;
}

void handle_shortcut(shell::App& app, shell::Shortcut shortcut, shell::ShortcutState state)
{
    if (state != shell::ShortcutState::Pressed || shortcut != kAltSpace)
        return;
    shell::Window* window = app.window(kMainWindowLabel);
    if (!window)
        return;
    bool const visible = window->is_visible().value_or(false);
    auto const focused = window->is_focused();
    if (focused && *focused && visible) {
        (void)window->hide(); // a failed hide leaves the window in front; the next press tries again
        return;
    }
    show_main_window(app, true);
}

}  // namespace uvo::core
