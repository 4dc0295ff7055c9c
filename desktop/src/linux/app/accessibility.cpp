// GTK's accessibility bridge (at-spi2-atk) looks for the AT-SPI bus when GTK
// starts: AT_SPI_BUS_ADDRESS, else the AT_SPI_BUS property of the X root
// window, else the org.a11y.Bus service of the session bus, which
// at-spi2-core's bus launcher owns or the session bus starts on demand (the
// launcher is also what sets the root window property). Where the session bus
// neither has nor can start org.a11y.Bus, no screen reader can be listening,
// and the bridge only prints "dbind-WARNING … org.a11y.Bus was not provided"
// at every start, which reads as trouble. NO_AT_BRIDGE=1 then keeps it quiet,
// in this process and in the web processes that inherit the environment.
// Wherever the service exists the bridge stays on, and a NO_AT_BRIDGE the
// user set is left as it is.
//
// The session bus connection made here is GIO's shared one, which the
// application uses afterwards anyway. GDBus's worker thread runs by the time
// the variable is set; it reads the environment only when it starts.

#include "accessibility.h"

#include <gio/gio.h>

#include <uvo/linux/glib_ptr.h>

namespace uvo::linux_backend {

namespace {

constexpr char const* kAccessibilityBusName = "org.a11y.Bus";

// Asks the session bus one of its own questions; false on any failure.
bool bus_answers_true(GDBusConnection* bus, char const* method)
{
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", method, g_variant_new("(s)", kAccessibilityBusName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    return value;
}

bool bus_can_start_accessibility_bus(GDBusConnection* bus)
{
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (!reply)
        return false;
    g_autofree char const** names = nullptr;
    g_variant_get(reply, "(^a&s)", &names);
    for (char const** name = names; name && *name; ++name) {
        if (g_strcmp0(*name, kAccessibilityBusName) == 0)
            return true;
    }
    return false;
}

bool accessibility_bus_may_exist()
{
    char const* address = g_getenv("AT_SPI_BUS_ADDRESS");
    if (address && *address)
        return true;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus)
        return false;
    return bus_answers_true(bus.get(), "NameHasOwner") || bus_can_start_accessibility_bus(bus.get());
}

}  // namespace

void quiet_accessibility_without_bus()
{
    if (g_getenv("NO_AT_BRIDGE"))
        return;
    if (!accessibility_bus_may_exist())
        (void)g_setenv("NO_AT_BRIDGE", "1", TRUE);  // fails only on an invalid name
}

}  // namespace uvo::linux_backend
