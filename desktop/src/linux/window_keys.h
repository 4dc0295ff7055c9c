#pragma once

// The browser keys and buttons of a window (window_keys.h in the core has
// the table), and the find bar they open.
//
// Keys: WebKitGTK hands every key press to the page first; a press that the
// page did not handle (no preventDefault on keydown) comes back through the
// widget tree, and only then reaches the handler connected after the web
// view's own, so a page keeps the keys it takes. The core names the few
// that go before the page (core::key_turn), which the handler connected
// before the view's takes. The mouse's back and forward buttons and
// Ctrl+wheel are taken before the page sees them, as in browsers.
//
// The find bar (a GtkSearchBar above the page) searches as one types, Return
// and Shift+Return go to the next and previous match, Esc closes it and
// clears the highlights. Print opens GTK's print dialog on the page. Zoom
// goes through the engine's zoom level; every change is reported so that
// the application can keep it for the next run.

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/core/window_keys.h>

#include "gtk_window.h"

namespace uvo::linux_backend {

struct WindowKeyActions {
    // Quit, carried out by the core; true when it took the command.
    std::function<bool(core::WindowCommand)> application_command;
    std::function<void(double zoom)> zoom_changed;
};

class WindowKeys final : public WindowAttachment {
public:
    WindowKeys(GtkWebWindow& window, WindowKeyActions actions);
    ~WindowKeys() override;

    void run(core::WindowCommand command);

private:
    gboolean on_key(GdkEventKey const* event, core::KeyTurn turn);
    gboolean on_button(GdkEventButton const* event);
    gboolean on_scroll(GdkEventScroll const* event);
    void show_find_bar();
    void close_find_bar();
    void search(bool backwards);

    static gboolean key_before_page_cb(GtkWidget*, GdkEventKey*, gpointer self) noexcept;
    static gboolean key_cb(GtkWidget*, GdkEventKey*, gpointer self) noexcept;
    static gboolean button_cb(GtkWidget*, GdkEventButton*, gpointer self) noexcept;
    static gboolean scroll_cb(GtkWidget*, GdkEventScroll*, gpointer self) noexcept;
    static void search_changed_cb(GtkSearchEntry*, gpointer self) noexcept;
    static void next_match_cb(GtkSearchEntry*, gpointer self) noexcept;
    static void previous_match_cb(GtkSearchEntry*, gpointer self) noexcept;
    static void activate_cb(GtkEntry*, gpointer self) noexcept;
    static gboolean entry_key_cb(GtkWidget*, GdkEventKey*, gpointer self) noexcept;
    static void search_mode_cb(GObject*, GParamSpec*, gpointer self) noexcept;

    GtkWebWindow& m_window;
    WindowKeyActions m_actions;
    GtkWidget* m_bar { nullptr };    // owned by the window's box
    GtkWidget* m_entry { nullptr };  // owned by the bar
    std::vector<ScopedSignal> m_signals;
};

}  // namespace uvo::linux_backend
