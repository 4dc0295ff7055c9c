// The global shortcut service for the display GDK opened: a key grab on X11,
// the desktop portal on Wayland, and a service that refuses every shortcut on
// any other display.

#include <gdk/gdkx.h>

#include "shortcut_backends.h"

namespace uvo::linux_backend {

namespace {

class NoShortcuts final : public shell::ShortcutService {
public:
    void register_shortcut(shell::Shortcut, shell::ShortcutRegistered done) override { done(fail("aucun moyen de raccourci global sur cet affichage")); }
};

}  // namespace

std::unique_ptr<shell::ShortcutService> make_shortcut_service(std::string identifier, shell::Events& events)
{
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display))
        return make_x11_shortcut_service(display, events);
    // Checked by name, so that the services need no Wayland headers.
    if (display != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0)
        return make_portal_shortcut_service(std::move(identifier), events);
    return std::make_unique<NoShortcuts>();
}

}  // namespace uvo::linux_backend
