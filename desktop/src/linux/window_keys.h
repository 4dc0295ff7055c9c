#pragma once

// The browser keys and buttons of a window, translated for the core's key
// table (Events::on_window_input), and the find bar they open.
//
// Keys: WebKitGTK hands every key press to the page first; a press that the
// page did not handle (no preventDefault on keydown) comes back through the
// widget tree, and only then reaches the handler connected after the web
// view's own, so a page keeps the keys it takes. Each press goes to the core
// at both turns, before the page (the handler connected before the view's)
// and after it; the core takes a key at its own turn. The mouse's buttons
// and the wheel go to the core before the page sees them, as in browsers.
//
// The find bar (a GtkSearchBar above the page) searches as one types, Return
// and Shift+Return go to the next and previous match, Esc closes it and
// clears the highlights. Print opens GTK's print dialog on the page. Zoom,
// full screen and quit are the core's own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/shell/shell.h>

#include "gtk_window.h"

namespace uvo::linux_backend {

class WindowKeys final : public WindowAttachment {
public:
    WindowKeys(GtkWebWindow& window, shell::Events& events);
    ~WindowKeys() override;

private:
    // Carries out what the core answered; true when the input was taken.
    bool run(shell::PageCommand command);
    gboolean on_key(GdkEventKey const* event, shell::InputTurn turn);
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
    shell::Events& m_events;
    GtkWidget* m_bar { nullptr };    // owned by the window's box
    GtkWidget* m_entry { nullptr };  // owned by the bar
    std::vector<ScopedSignal> m_signals;
};

}  // namespace uvo::linux_backend
