// The global shortcut on X11: a passive key grab on the root window.
//
// Claiming: XGrabKey of the combination's key with its modifiers, once for
// every combination of the lock modifiers (Caps Lock, and Num Lock on
// whichever modifier the server's map gives it), so that the shortcut works
// whatever the state of the locks. The X server refuses a grab that another
// client holds with BadAccess; a GDK error trap (a temporary error handler
// and a round trip to the server) catches it, the grabs made so far are
// released and the error says the combination is held by another program.
//
// Events: the root window's GDK event filter sees the grabbed key's presses
// and releases, and reports each as it comes (with XKB's detectable
// auto-repeat, holding the keys gives a stream of presses and one release;
// the core counts a press while the keys are down as none). A release is
// taken from other clients only when its press was the grab's. Events reach
// the callback from the main loop, on the main thread, after the filter has
// returned.
//
// Focus: when a keyboard grab activates or ends, the server tells the
// focused window that the focus moved to the grab and back (focus events of
// the Grab and Ungrab modes), and GTK takes that for a real loss of focus:
// the application would see its window unfocused at every press of its own
// shortcut. The server gives no way to tell this grab's focus events from
// another client's, and the grab's focus-out arrives before its key press,
// so for as long as the shortcut is registered a filter on all of this
// process's events drops every Grab and Ungrab focus event and makes the
// changes that happen during a grab (WhileGrabbed: the window hidden or shown
// by the press) plain ones: GTK then follows the X input focus itself, and a
// grab of another client no longer shows the window as unfocused.

#include "shortcut_backends.h"

#include <array>
#include <optional>

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <uvo/linux/glib_callback.h>

namespace uvo::linux_backend {

namespace {

class X11Shortcuts final : public shell::ShortcutService {
public:
    X11Shortcuts(GdkDisplay* display, shell::Events& events)
        : m_display(display)
        , m_events(events)
    {
    }

    ~X11Shortcuts() override
    {
        if (m_grab)
            ungrab();
        if (m_filtering) {
            gdk_window_remove_filter(gdk_get_default_root_window(), glib_callback<&X11Shortcuts::filter_key>, this);
            gdk_window_remove_filter(nullptr, glib_callback<&X11Shortcuts::filter_focus>, this);
        }
        for (guint source : m_pending)
            g_source_remove(source);
    }

    // The server answers the grab within the round trip: the outcome is known
    // at once.
    void register_shortcut(shell::Shortcut shortcut, shell::ShortcutRegistered done) override
    {
        done(grab(shortcut));
    }

private:
    Result<> grab(shell::Shortcut shortcut)
    {
        if (m_grab)
            return fail("un raccourci global est déjà réservé");
        if (shortcut.key != shell::Key::Space)
            return fail("touche de raccourci non prise en charge");

        Display* xdisplay = GDK_DISPLAY_XDISPLAY(m_display);
        Grab grab;
        grab.shortcut = shortcut;
        grab.keycode = XKeysymToKeycode(xdisplay, XK_space);
        if (grab.keycode == 0)
            return fail("la touche Espace n'existe pas dans la disposition du clavier");
        grab.modifiers = x_modifiers(shortcut.modifiers);
        grab.locks = { 0u, static_cast<unsigned>(LockMask), num_lock_mask(xdisplay), num_lock_mask(xdisplay) | LockMask };

        int event_base = 0;
        int error_base = 0;
        if (!XQueryExtension(xdisplay, "XInputExtension", &m_xi_opcode, &event_base, &error_base))
            m_xi_opcode = -1;

        Bool supported = False;
        XkbSetDetectableAutoRepeat(xdisplay, True, &supported);

        Window const root = GDK_WINDOW_XID(gdk_get_default_root_window());
        gdk_x11_display_error_trap_push(m_display);
        for (unsigned lock : grab.locks)
            XGrabKey(xdisplay, grab.keycode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        int const code = gdk_x11_display_error_trap_pop(m_display);
        if (code != 0) {
            m_grab = grab;
            ungrab();
            m_grab.reset();
            if (code == BadAccess)
                return fail("la combinaison est déjà réservée par un autre programme");
            return fail("le serveur X a refusé la réservation de la combinaison (erreur X " + std::to_string(code) + ")");
        }

        m_grab = grab;
        if (!m_filtering) {
            gdk_window_add_filter(gdk_get_default_root_window(), glib_callback<&X11Shortcuts::filter_key>, this);
            gdk_window_add_filter(nullptr, glib_callback<&X11Shortcuts::filter_focus>, this);
            m_filtering = true;
        }
        return {};
    }

private:
    struct Grab {
        shell::Shortcut shortcut;
        KeyCode keycode {};
        unsigned modifiers {};
        std::array<unsigned, 4> locks {};
    };

    // A press or release on its way to the main loop (deliver).
    struct Delivery {
        X11Shortcuts* self;
        shell::ShortcutState state;

        gboolean run() const
        {
            std::erase(self->m_pending, g_source_get_id(g_main_current_source()));
            if (self->m_grab)
                self->m_events.on_shortcut(self->m_grab->shortcut, state);
            return G_SOURCE_REMOVE;
        }
    };

    static unsigned x_modifiers(std::uint8_t modifiers)
    {
        auto has = [&](shell::Modifier m) { return (modifiers & static_cast<std::uint8_t>(m)) != 0; };
        return (has(shell::Modifier::Alt) ? Mod1Mask : 0u) | (has(shell::Modifier::Control) ? ControlMask : 0u)
            | (has(shell::Modifier::Shift) ? ShiftMask : 0u) | (has(shell::Modifier::Super) ? Mod4Mask : 0u);
    }

    // The modifier bit that the server's modifier map gives to Num Lock.
    static unsigned num_lock_mask(Display* xdisplay)
    {
        KeyCode const num_lock = XKeysymToKeycode(xdisplay, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(xdisplay);
        unsigned mask = 0;
        if (map != nullptr && num_lock != 0) {
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int k = 0; k < map->max_keypermod; ++k) {
                    if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                        mask = 1u << modifier;
                }
            }
        }
        if (map != nullptr)
            XFreeModifiermap(map);
        return mask;
    }

    void ungrab()
    {
        Display* xdisplay = GDK_DISPLAY_XDISPLAY(m_display);
        Window const root = GDK_WINDOW_XID(gdk_get_default_root_window());
        gdk_x11_display_error_trap_push(m_display);
        for (unsigned lock : m_grab->locks)
            XUngrabKey(xdisplay, m_grab->keycode, m_grab->modifiers | lock, root);
        gdk_x11_display_error_trap_pop_ignored(m_display);
    }

    // GDK's filters (glib_callback).
    GdkFilterReturn filter_key(GdkXEvent* native, GdkEvent*)
    {
        auto const* event = static_cast<XEvent const*>(native);
        if (!m_grab || (event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != m_grab->keycode)
            return GDK_FILTER_CONTINUE;

        if (event->type == KeyPress) {
            unsigned const lock_bits = m_grab->locks[3];
            if ((event->xkey.state & ~lock_bits) != m_grab->modifiers)
                return GDK_FILTER_CONTINUE;
            m_down = true;
            deliver(shell::ShortcutState::Pressed);
            return GDK_FILTER_REMOVE;
        }
        // The release of the key ends the grab's press whatever the modifiers are by then.
        if (!m_down)
            return GDK_FILTER_CONTINUE;
        m_down = false;
        deliver(shell::ShortcutState::Released);
        return GDK_FILTER_REMOVE;
    }

    // The mode of a focus event, core or XInput 2 (which GDK selects), or
    // null for any other event. XInput 2 adds the passive-grab modes, which
    // GDK takes for focus changes like the plain grab modes.
    int* focus_mode(XEvent* event, bool& focus_in) const
    {
        if (event->type == FocusIn || event->type == FocusOut) {
            focus_in = event->type == FocusIn;
            return &event->xfocus.mode;
        }
        if (event->type != GenericEvent || event->xcookie.extension != m_xi_opcode || event->xcookie.data == nullptr)
            return nullptr;
        if (event->xcookie.evtype != XI_FocusIn && event->xcookie.evtype != XI_FocusOut)
            return nullptr;
        focus_in = event->xcookie.evtype == XI_FocusIn;
        return &static_cast<XIFocusInEvent*>(event->xcookie.data)->mode;
    }

    GdkFilterReturn filter_focus(GdkXEvent* native, GdkEvent*)
    {
        auto* event = static_cast<XEvent*>(native);
        bool focus_in = false;
        int* mode = m_grab ? focus_mode(event, focus_in) : nullptr;
        if (mode == nullptr)
            return GDK_FILTER_CONTINUE;
        if (!focus_in && (*mode == XINotifyGrab || *mode == XINotifyPassiveGrab))
            return GDK_FILTER_REMOVE;
        if (focus_in && (*mode == XINotifyUngrab || *mode == XINotifyPassiveUngrab))
            return GDK_FILTER_REMOVE;
        if (*mode == XINotifyWhileGrabbed)
            *mode = XINotifyNormal;
        return GDK_FILTER_CONTINUE;
    }

    // Later, from the main loop, so that the application's handler never runs
    // inside GDK's event translation.
    void deliver(shell::ShortcutState state)
    {
        auto* delivery = new Delivery { this, state };
        guint const source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, glib_callback<&Delivery::run>, delivery, [](gpointer d) { delete static_cast<Delivery*>(d); });
        m_pending.push_back(source);
    }


    GdkDisplay* m_display;
    shell::Events& m_events;
    std::optional<Grab> m_grab;
    bool m_filtering {};
    bool m_down {};
    int m_xi_opcode { -1 };
    std::vector<guint> m_pending;
};

}  // namespace

std::unique_ptr<shell::ShortcutService> make_x11_shortcut_service(GdkDisplay* display, shell::Events& events)
{
    return std::make_unique<X11Shortcuts>(display, events);
}

}  // namespace uvo::linux_backend
