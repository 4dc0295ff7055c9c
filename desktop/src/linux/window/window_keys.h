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
// The find bar (a GtkSearchBar above the page, its text and rules the core's:
// find_bar.h) reports what the user does in it (Events::on_find_bar) and
// carries out the step the core answers with WebKit's find controller.
// Print opens GTK's print dialog on the page. Zoom, full screen and quit are
// the core's own.
//
// A held key: GTK 3 says nothing of repeats, but both X11 (detectable
// auto-repeat, which GDK turns on) and Wayland (GTK's own repeat timer) give
// a held key's repeats as more presses with no release between. The process
// keeps the keys down from GDK's events before GTK sees them (a press of one
// of them is a repeat), so that WebKit's copy of a press the page left
// alone, handed to GTK again, is not taken for one; a focus leaving the
// app's windows forgets them, since their releases then go elsewhere.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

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
    void show_find_bar();
    // Tells the core what the user did in the bar and carries its step out.
    void find(shell::FindBarInput input, std::uint8_t modifiers = 0);

    // Signal handlers, each the toolkit's arguments but the user data
    // (glib_callback).
    gboolean on_key_before_page(GtkWidget*, GdkEventKey* event);
    gboolean on_key_after_page(GtkWidget*, GdkEventKey* event);
    gboolean on_button(GtkWidget*, GdkEventButton* event);
    gboolean on_scroll(GtkWidget*, GdkEventScroll* event);
    void on_search_changed(GtkSearchEntry*);
    void on_next_match(GtkSearchEntry*);
    void on_previous_match(GtkSearchEntry*);
    void on_activate(GtkEntry*);
    gboolean on_entry_key(GtkWidget*, GdkEventKey* event);
    void on_search_mode(GObject*, GParamSpec*);

    GtkWebWindow& m_window;
    shell::Events& m_events;
    GtkWidget* m_bar { nullptr };    // owned by the window's box
    GtkWidget* m_entry { nullptr };  // owned by the bar
    std::vector<ScopedSignal> m_signals;
};

}  // namespace uvo::linux_backend
