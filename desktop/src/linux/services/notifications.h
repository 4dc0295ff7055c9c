#pragma once

// Desktop notifications through the freedesktop notification service.
//
// Where: the session bus name org.freedesktop.Notifications, object
// /org/freedesktop/Notifications, interface of the same name. What is sent:
// Notify(app_name "Uvo", replaces_id 0, app_icon = the application
// identifier (the icon installed in the user's icon theme under that name),
// summary, body, actions as key/label pairs, hints {"desktop-entry":
// identifier}, expire_timeout -1). The service's ActionInvoked(id, key) and
// NotificationClosed(id, reason) signals come back to the callbacks given
// with the notification; the "default" key is a click on the notification
// itself. Failures are not errors of the work the notification tells of,
// which is done either way: without a session bus notify() says so at once;
// a call the service refuses (or never answers) ends the notification as if
// it had been closed (its on_closed runs).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include <uvo/linux/glib_ptr.h>
#include <uvo/shell/app.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

namespace uvo::linux_backend {

struct DesktopNotification {
    std::string summary;
    std::string body;
    std::vector<std::pair<std::string, std::string>> actions;  // key, label
    std::function<void(std::string const& action_key)> on_action;
    std::function<void()> on_closed;
};

class DesktopNotifier {
public:
    DesktopNotifier(std::string app_name, std::string icon_name);
    ~DesktopNotifier();
    DesktopNotifier(DesktopNotifier const&) = delete;
    DesktopNotifier& operator=(DesktopNotifier const&) = delete;

    // Shows it; `on_shown` gets the service's id (not called on failure).
    // False without a session bus.
    [[nodiscard]] bool notify(DesktopNotification notification, std::function<void(std::uint32_t id)> on_shown = {});
    // Withdraws a notification shown earlier.
    void close(std::uint32_t id);

private:
    struct Pending;
    void connect_bus();
    // The service's signals, and its reply to Notify, whose user data is
    // the Pending it frees (glib_callback).
    void on_signal(GDBusConnection*, char const* sender, char const* path, char const* interface, char const* signal, GVariant* parameters);
    static void on_notify_reply(GObject* source, GAsyncResult* result, gpointer pending);

    std::string m_app_name;
    std::string m_icon_name;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_subscription { 0 };
    std::map<std::uint32_t, DesktopNotification> m_shown;
    // Alive while this notifier is: a reply after its end finds it expired.
    std::shared_ptr<DesktopNotifier*> m_self;
};

// The core's notification service on DesktopNotifier: each action and end
// goes to the events under the core's id.
class DesktopNotificationService final : public shell::NotificationService {
public:
    DesktopNotificationService(std::string app_name, std::string icon_name, shell::Events& events);

    [[nodiscard]] Result<> notify(shell::Notification const& notification) override;
    void withdraw(std::uint32_t id) override;

private:
    DesktopNotifier m_notifier;
    shell::Events& m_events;
    std::map<std::uint32_t, std::uint32_t> m_shown;  // the core's id → the service's
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

}  // namespace uvo::linux_backend
