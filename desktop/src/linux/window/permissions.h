#pragma once

// A window's permission requests, its permission bar and its page's web
// notifications, translated for the core.
//
// Requests ("permission-request") are translated into the core's kinds —
// notification, user media (camera, microphone or both), geolocation,
// clipboard reading, device names (enumerateDevices) — and handed to
// Events::on_permission_request with the address of the page the view shows
// (WebKitGTK does not say which frame asked; foreign frames are held back by
// the engine's permissions policy, which gives camera, microphone and
// location to the top document's origin only). Other requests (pointer
// lock, media keys, storage access) go to the core as of an unknown kind.
// A request the core leaves pending is kept here, by id, until the core
// settles it, which it does for every one, at the latest as the window goes.
// navigator.permissions.query goes to Events::on_permission_query.
//
// The bar above the page shows the question the core asks: its text, its
// two buttons' labels, the keyboard focus on the button it names (Return
// activates the focused button, Tab moves on), Escape's answer, and a close
// button, which dismisses; the answer goes to Events::on_permission_answer.
//
// Notifications ("show-notification") go to Events::on_page_notification;
// the core shows the desktop's and, on a click, has the page told
// (webkit_notification_clicked). A notification the page closes is reported
// to Events::on_page_notification_closed; one whose desktop notification is
// over (dismissed, expired, closed after a click) the core closes
// (webkit_notification_close: the page gets its close event). Either way the
// WebKit object is let go of then, not when the page happens to go.

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/shell/events.h>

#include <uvo/linux/glib_ptr.h>

namespace uvo::linux_backend {

class GtkWebWindow;

class PagePermissions final {
public:
    PagePermissions(GtkWebWindow& window, shell::Events& events);
    ~PagePermissions();
    PagePermissions(PagePermissions const&) = delete;
    PagePermissions& operator=(PagePermissions const&) = delete;

    void ask(shell::PermissionQuestion const& question);
    void end_question();
    void settle(std::uint64_t request_id, bool granted);
    void notification_clicked(std::uint64_t notification_id);
    void close_notification(std::uint64_t notification_id);

private:
    [[nodiscard]] char const* page_uri() const;

    // Signal handlers, each the toolkit's arguments but the user data
    // (glib_callback).
    gboolean on_request(WebKitWebView*, WebKitPermissionRequest* request);
    void on_response(GtkInfoBar*, int response);
    void on_escape(GtkInfoBar* bar);
    gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query);
    gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification);
    void on_notification_closed(WebKitNotification* notification);

    GtkWebWindow& m_window;
    shell::Events& m_events;
    GtkWidget* m_bar { nullptr };    // owned by the window's box
    GtkWidget* m_label { nullptr };  // owned by the bar
    GtkWidget* m_allow { nullptr };  // owned by the bar
    GtkWidget* m_refuse { nullptr };  // owned by the bar
    shell::PermissionAnswer m_escape { shell::PermissionAnswer::Dismissed };  // the question's answer to Escape
    std::map<std::uint64_t, GObjectPtr<WebKitPermissionRequest>> m_pending;
    // A notification shown, and its "closed" handler, which goes with it.
    struct ShownNotification {
        GObjectPtr<WebKitNotification> notification;
        ScopedSignal closed;
    };
    std::map<std::uint64_t, ShownNotification> m_notifications;
    std::vector<ScopedSignal> m_signals;
};

// Hands WebKit the stored notification answers (origin, granted), so that
// Notification.permission is right from the first page of a web process.
void initialize_notification_permissions(WebKitWebContext* context, std::vector<std::pair<std::string, bool>> const& answers);

}  // namespace uvo::linux_backend
