#include "window_keys.h"

#include <deque>
#include <set>
#include <utility>

#include <uvo/core/find_bar.h>
#include <uvo/linux/glib_callback.h>

namespace uvo::linux_backend {

namespace {

shell::WindowKey window_key(guint keyval)
{
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_F5: return shell::WindowKey::F5;
    case GDK_KEY_F11: return shell::WindowKey::F11;
    case GDK_KEY_Escape: return shell::WindowKey::Escape;
    case GDK_KEY_r: return shell::WindowKey::R;
    case GDK_KEY_f: return shell::WindowKey::F;
    case GDK_KEY_p: return shell::WindowKey::P;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        return shell::WindowKey::Plus;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
        return shell::WindowKey::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
        return shell::WindowKey::Zero;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return shell::WindowKey::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return shell::WindowKey::Right;
    case GDK_KEY_q: return shell::WindowKey::Q;
    case GDK_KEY_w: return shell::WindowKey::W;
    default: return shell::WindowKey::Other;
    }
}

std::uint8_t modifiers(guint state)
{
    std::uint8_t bits = 0;
    if (state & GDK_CONTROL_MASK)
        bits |= static_cast<std::uint8_t>(shell::Modifier::Control);
    if (state & GDK_SHIFT_MASK)
        bits |= static_cast<std::uint8_t>(shell::Modifier::Shift);
    if (state & GDK_MOD1_MASK)
        bits |= static_cast<std::uint8_t>(shell::Modifier::Alt);
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        bits |= static_cast<std::uint8_t>(shell::Modifier::Super);
    return bits;
}

// The keys down, for the whole process: GDK's own events pass through here
// on their way to GTK, which WebKit's copies of a press (handed on again when
// the page leaves it alone) do not.
struct HeldKeys {
    std::set<guint16> down;  // hardware key codes
    GdkEvent const* dispatching { nullptr };
    bool dispatching_repeat { false };
    // The latest presses GDK gave, for WebKit's copies of them.
    struct Press {
        guint32 time;
        guint16 keycode;
        bool repeat;
    };
    std::deque<Press> recent;
};

HeldKeys& held_keys()
{
    static HeldKeys keys;
    return keys;
}

void track_key_event(GdkEvent* event, gpointer)
{
    auto& keys = held_keys();
    switch (event->type) {
    case GDK_KEY_PRESS: {
        bool const repeat = !keys.down.insert(event->key.hardware_keycode).second;
        keys.recent.push_back({ event->key.time, event->key.hardware_keycode, repeat });
        if (keys.recent.size() > 32)
            keys.recent.pop_front();
        keys.dispatching = event;
        keys.dispatching_repeat = repeat;
        gtk_main_do_event(event);
        keys.dispatching = nullptr;
        return;
    }
    case GDK_KEY_RELEASE:
        keys.down.erase(event->key.hardware_keycode);
        break;
    case GDK_FOCUS_CHANGE:
        // Out of the app's windows, the releases go elsewhere.
        if (!event->focus_change.in)
            keys.down.clear();
        break;
    default:
        break;
    }
    gtk_main_do_event(event);
}

void track_held_keys()
{
    static bool const installed = [] {
        gdk_event_handler_set(track_key_event, nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

bool is_repeat(GdkEventKey const* event)
{
    auto const& keys = held_keys();
    if (reinterpret_cast<GdkEvent const*>(event) == keys.dispatching)
        return keys.dispatching_repeat;
    // WebKit's copy: the latest press it can be a copy of. A held key's
    // repeats can all carry its first press's time (GTK's Wayland timer),
    // and by the time the first press comes back none has come yet.
    for (auto it = keys.recent.rbegin(); it != keys.recent.rend(); ++it) {
        if (it->time == event->time && it->keycode == event->hardware_keycode)
            return it->repeat;
    }
    return false;
}

}  // namespace

WindowKeys::WindowKeys(GtkWebWindow& window, shell::Events& events)
    : m_window(window)
    , m_events(events)
{
    track_held_keys();
    WebKitWebView* view = m_window.web_view();
    m_bar = gtk_search_bar_new();
    m_entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), std::string(core::kFindBarPlaceholder).c_str());
    // 32 characters wide where there is room; its minimum (the window's too,
    // even while the bar is hidden) is 10, so that a small popup stays small.
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 10);
    gtk_entry_set_max_width_chars(GTK_ENTRY(m_entry), 32);
    gtk_container_add(GTK_CONTAINER(m_bar), m_entry);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar), GTK_ENTRY(m_entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_box_pack_start(m_window.content_box(), m_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(m_window.content_box(), m_bar, 0);
    gtk_widget_show_all(m_bar);

    auto connect = [&](gpointer instance, char const* signal, GCallback callback, bool after = false) {
        gulong const id = after ? g_signal_connect_after(instance, signal, callback, this) : g_signal_connect(instance, signal, callback, this);
        m_signals.emplace_back(instance, id);
    };
    // Before the page for the few keys that precede it; after the view's
    // own handler for the rest, so only the presses the page left alone.
    connect(view, "key-press-event", G_CALLBACK(glib_callback<&WindowKeys::on_key_before_page>));
    connect(view, "key-press-event", G_CALLBACK(glib_callback<&WindowKeys::on_key_after_page>), true);
    connect(view, "button-press-event", G_CALLBACK(glib_callback<&WindowKeys::on_button>));
    connect(view, "scroll-event", G_CALLBACK(glib_callback<&WindowKeys::on_scroll>));
    connect(m_entry, "search-changed", G_CALLBACK(glib_callback<&WindowKeys::on_search_changed>));
    connect(m_entry, "next-match", G_CALLBACK(glib_callback<&WindowKeys::on_next_match>));
    connect(m_entry, "previous-match", G_CALLBACK(glib_callback<&WindowKeys::on_previous_match>));
    connect(m_entry, "activate", G_CALLBACK(glib_callback<&WindowKeys::on_activate>));
    connect(m_entry, "key-press-event", G_CALLBACK(glib_callback<&WindowKeys::on_entry_key>));
    connect(m_bar, "notify::search-mode-enabled", G_CALLBACK(glib_callback<&WindowKeys::on_search_mode>));
}

WindowKeys::~WindowKeys() = default;

bool WindowKeys::run(shell::PageCommand command)
{
    using shell::PageCommand;
    WebKitWebView* view = m_window.web_view();
    if (m_window.destroyed() || !view)
        return command != PageCommand::PassOn;
    switch (command) {
    case PageCommand::PassOn:
        return false;
    case PageCommand::Done:
        return true;
    case PageCommand::Reload:
        webkit_web_view_reload(view);
        return true;
    case PageCommand::ReloadBypassCache:
        webkit_web_view_reload_bypass_cache(view);
        return true;
    case PageCommand::Find:
        show_find_bar();
        return true;
    case PageCommand::Print: {
        auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
        (void)webkit_print_operation_run_dialog(operation.get(), m_window.gtk_window()); // a cancelled dialog prints nothing
        return true;
    }
    case PageCommand::Back:
        webkit_web_view_go_back(view);
        return true;
    case PageCommand::Forward:
        webkit_web_view_go_forward(view);
        return true;
    case PageCommand::Close:
        // The close button's path: the core hears the close request.
        gtk_window_close(m_window.gtk_window());
        return true;
    }
    return false;
}

gboolean WindowKeys::on_key(GdkEventKey const* event, shell::InputTurn turn)
{
    shell::WindowInput input;
    input.kind = shell::WindowInput::Kind::Key;
    input.key = window_key(event->keyval);
    input.modifiers = modifiers(event->state);
    input.turn = turn;
    input.repeat = is_repeat(event);
    if (input.key == shell::WindowKey::Other)
        return FALSE;
    return run(m_events.on_window_input(m_window, input)) ? TRUE : FALSE;
}

gboolean WindowKeys::on_button(GtkWidget*, GdkEventButton* event)
{
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    shell::WindowInput input;
    input.kind = shell::WindowInput::Kind::Button;
    input.button = event->button == 8 ? shell::PointerButton::Back
        : event->button == 9          ? shell::PointerButton::Forward
                                      : shell::PointerButton::Other;
    input.modifiers = modifiers(event->state);
    input.turn = shell::InputTurn::BeforePage;
    if (input.button == shell::PointerButton::Other)
        return FALSE;
    return run(m_events.on_window_input(m_window, input)) ? TRUE : FALSE;
}

gboolean WindowKeys::on_scroll(GtkWidget*, GdkEventScroll* event)
{
    shell::WindowInput input;
    input.kind = shell::WindowInput::Kind::Wheel;
    if (event->direction == GDK_SCROLL_UP)
        input.wheel = shell::WheelDirection::Up;
    else if (event->direction == GDK_SCROLL_DOWN)
        input.wheel = shell::WheelDirection::Down;
    else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0)
        input.wheel = event->delta_y < 0 ? shell::WheelDirection::Up : shell::WheelDirection::Down;
    input.modifiers = modifiers(event->state);
    input.turn = shell::InputTurn::BeforePage;
    if (input.wheel == shell::WheelDirection::Other)
        return FALSE;
    return run(m_events.on_window_input(m_window, input)) ? TRUE : FALSE;
}

void WindowKeys::show_find_bar()
{
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_widget_grab_focus(m_entry);
    // What was typed before is selected, so typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
    find(shell::FindBarInput::Opened);
}

void WindowKeys::find(shell::FindBarInput input, std::uint8_t modifiers)
{
    WebKitFindController* finder = webkit_web_view_get_find_controller(m_window.web_view());
    char const* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    char const* searching = webkit_find_controller_get_search_text(finder);
    shell::FindBarEvent const event { input, modifiers, text ? text : "", searching ? searching : "" };
    auto const step = m_events.on_find_bar(m_window, event);
    switch (step.action) {
    case shell::FindAction::Nothing:
        break;
    case shell::FindAction::Search: {
        guint32 options = WEBKIT_FIND_OPTIONS_NONE;
        if (!step.case_sensitive)
            options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
        if (step.wrap_around)
            options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
        if (step.backwards)
            options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
        // Every match is counted and highlighted.
        webkit_find_controller_search(finder, step.text.c_str(), options, G_MAXUINT);
        break;
    }
    case shell::FindAction::Next:
        webkit_find_controller_search_next(finder);
        break;
    case shell::FindAction::Previous:
        webkit_find_controller_search_previous(finder);
        break;
    case shell::FindAction::Finish:
        webkit_find_controller_search_finish(finder);
        break;
    case shell::FindAction::CloseBar:
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), FALSE);
        break;
    }
}

// -- Signal handlers -----------------------------------------------------------

gboolean WindowKeys::on_key_before_page(GtkWidget*, GdkEventKey* event)
{
    return on_key(event, shell::InputTurn::BeforePage);
}

gboolean WindowKeys::on_key_after_page(GtkWidget*, GdkEventKey* event)
{
    return on_key(event, shell::InputTurn::AfterPage);
}

void WindowKeys::on_search_changed(GtkSearchEntry*)
{
    find(shell::FindBarInput::TextChanged);
}

void WindowKeys::on_next_match(GtkSearchEntry*)
{
    find(shell::FindBarInput::NextMatch);
}

void WindowKeys::on_previous_match(GtkSearchEntry*)
{
    find(shell::FindBarInput::PreviousMatch);
}

void WindowKeys::on_activate(GtkEntry*)
{
    find(shell::FindBarInput::Return);
}

gboolean WindowKeys::on_entry_key(GtkWidget*, GdkEventKey* event)
{
    if (event->keyval == GDK_KEY_Escape) {
        find(shell::FindBarInput::Escape);
        return TRUE;
    }
    // Plain Return is the entry's "activate".
    if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && (event->state & GDK_SHIFT_MASK)) {
        find(shell::FindBarInput::Return, modifiers(event->state));
        return TRUE;
    }
    // The window's keys work while typing a search, those the core takes
    // after the page (the entry keeps Alt+arrows and the keys the core
    // takes before the page would have had already).
    return on_key(event, shell::InputTurn::AfterPage);
}

void WindowKeys::on_search_mode(GObject*, GParamSpec*)
{
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_bar)))
        return;
    find(shell::FindBarInput::Closed);
    // The keys go back to the page.
    gtk_widget_grab_focus(GTK_WIDGET(m_window.web_view()));
}

}  // namespace uvo::linux_backend
