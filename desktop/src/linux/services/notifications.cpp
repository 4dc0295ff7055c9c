/*
 * Sends notifications over the session bus without waiting for the service, and routes its answers
 * back to the caller. A notification travels in a Pending until the reply brings the service's id,
 * then stays in the notifier's m_shown until it is closed from either side. The upper class keeps
 * a second map, from the core's ids to the service's, and turns callbacks into events. Weak
 * pointers let callbacks that arrive late find their owner gone.
 */
#include "notifications.h"

#include <uvo/linux/glib_callback.h>

namespace uvo::linux_backend {

namespace {

constexpr char const* kName = "org.freedesktop.Notifications";
constexpr char const* kPath = "/org/freedesktop/Notifications";

}  // namespace

// User data of one Notify call. It belongs to the call, not to the notifier, so it can outlive it:
// the reply locks `notifier` before touching any member.
struct DesktopNotifier::Pending {
    std::weak_ptr<DesktopNotifier*> notifier;
    DesktopNotification notification;
    std::function<void(std::uint32_t)> on_shown;
};

DesktopNotifier::DesktopNotifier(std::string app_name, std::string icon_name)
    : m_app_name(std::move(app_name))
    , m_icon_name(std::move(icon_name))
    , m_self(std::make_shared<DesktopNotifier*>(this))
{
}

DesktopNotifier::~DesktopNotifier()
{
    // The subscription holds a raw `this`, so it must end here. A Notify still in flight is not
    // cancelled; its reply finds m_self expired.
    if (m_bus && m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void DesktopNotifier::connect_bus()
{
    // Connects once, on the first notification. After a failure m_bus stays null, so the next
    // notify tries again.
    if (m_bus)
        return;
    GError* error = nullptr;
    m_bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!m_bus) {
        g_clear_error(&error); // no session bus: notifications are dropped
        return;
    }
    m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), kName, kName, nullptr, kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, glib_callback<&DesktopNotifier::on_signal>, this, nullptr);
}

bool DesktopNotifier::notify(DesktopNotification notification, std::function<void(std::uint32_t)> on_shown)
{
    connect_bus();
    if (!m_bus)
        return false;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The service wants one flat array, key and label in turn: the pairs (default, Open) and
    // (later, Later) become default, Open, later, Later.
    for (auto const& [key, label] : notification.actions) {
        g_variant_builder_add(&actions, "s", key.c_str());
        g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_icon_name.c_str()));
    // Takes over both builders and copies the strings, so it must come before the notification is
    // moved into the Pending. The reference it returns is floating, and the call below consumes
    // it.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, m_icon_name.c_str(),
        notification.summary.c_str(), notification.body.c_str(), &actions, &hints, -1);
    auto* pending = new Pending { m_self, std::move(notification), std::move(on_shown) };
    g_dbus_connection_call(m_bus.get(), kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, glib_callback<&DesktopNotifier::on_notify_reply>, pending);
    return true;
}

void DesktopNotifier::close(std::uint32_t id)
{
    // Forgotten before the call, so the NotificationClosed that answers it finds no entry and
    // on_closed doesn't run for a withdrawal.
    m_shown.erase(id);
    if (!m_bus)
        return;
    g_dbus_connection_call(m_bus.get(), kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr, nullptr); // a notification already gone needs no closing
}

void DesktopNotifier::on_notify_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes the Pending back from the call, so each return below frees it.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto notifier = pending->notifier.lock();
    if (!reply) {
        g_clear_error(&error); // the service refused or is absent: nothing shows, and it is over
        if (notifier && pending->notification.on_closed)
            pending->notification.on_closed();
        return;
    }
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (!notifier)
        return;
    (*notifier)->m_shown[id] = std::move(pending->notification);
    if (pending->on_shown)
        pending->on_shown(id);
}

void DesktopNotifier::on_signal(GDBusConnection*, char const*, char const*, char const*, char const* signal, GVariant* parameters)
{
    // The type is checked first because g_variant_get needs a format that matches the value.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t id = 0;
        char const* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        // An id missing from m_shown is ignored: it may be another program's notification, or one
        // closed here already.
        auto it = m_shown.find(id);
        if (it == m_shown.end() || !it->second.on_action)
            return;
        auto on_action = it->second.on_action;  // the callback may close it
        on_action(key ? key : "");
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        auto it = m_shown.find(id);
        if (it == m_shown.end())
            return;
        // Moved out and erased before it runs, so the callback finds the notification gone and may
        // change m_shown itself.
        auto on_closed = std::move(it->second.on_closed);
        m_shown.erase(it);
        if (on_closed)
            on_closed();
    }
}

DesktopNotificationService::DesktopNotificationService(std::string app_name, std::string icon_name, shell::Events& events)
    : m_notifier(std::move(app_name), std::move(icon_name))
    , m_events(events)
{
}

Result<> DesktopNotificationService::notify(shell::Notification const& notification)
{
    auto const id = notification.id;
    // The callbacks below capture a raw `this`, and use it only while m_alive exists.
    std::weak_ptr<bool> alive = m_alive;
    DesktopNotification note;
    note.summary = notification.summary;
    note.body = notification.body;
    note.actions = notification.actions;
    note.on_action = [this, alive, id](std::string const& key) {
        if (!alive.expired())
            m_events.on_notification_action(id, key);
    };
    note.on_closed = [this, alive, id] {
        if (alive.expired())
            return;
        // Does nothing after a refused call, which left no service id to forget.
        m_shown.erase(id);
        m_events.on_notification_closed(id);
    };
    // Links the two ids once the service has answered: if the core's 7 is shown as 42, m_shown[7]
    // is 42 and withdraw(7) closes 42.
    bool const sent = m_notifier.notify(std::move(note), [this, alive, id](std::uint32_t service_id) {
        if (!alive.expired())
            m_shown[id] = service_id;
    });
    if (!sent)
        return fail("aucun service de notifications");
    return {}; // the service answers later; a refusal ends the notification there
}

void DesktopNotificationService::withdraw(std::uint32_t id)
{
    auto found = m_shown.find(id);
    if (found == m_shown.end())
        return;
    // Before the erase, which ends `found`. The entry is dropped here because a withdrawal doesn't
    // run on_closed, so the core gets no closed event for it.
    m_notifier.close(found->second);
    m_shown.erase(found);
}

}  // namespace uvo::linux_backend
