#pragma once

// A window's permission requests and web notifications.
//
// Requests ("permission-request") are translated into the core's kinds —
// notification, user media (camera, microphone or both), geolocation,
// clipboard reading — and answered by core::answer_permission for the page
// the view shows (WebKitGTK does not say which frame asked; foreign frames
// are held back by the engine's permissions policy, which gives camera,
// microphone and location to the top document's origin only). A question
// goes to an info bar above the page, "Autoriser" / "Refuser"; the answer is
// stored and saved at once. One question at a time: later requests wait.
// Other requests (pointer lock, media keys, storage access) are refused;
// device labels (enumerateDevices) follow the camera's and microphone's
// stored answers without a question. navigator.permissions.query gets the
// stored state.
//
// Notifications ("show-notification") go to the desktop's service through
// DesktopNotifier, with the application's name and icon; a click on one
// brings the main window forward with the page event and tells the page
// (webkit_notification_clicked); a notification the page closes is withdrawn.

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/core/permissions.h>

#include "gtk_window.h"
#include "notifications.h"

namespace uvo::linux_backend {

struct PagePermissionsContext {
    url::Url app_address;
    core::PermissionStore* store { nullptr };
    DesktopNotifier* notifier { nullptr };
    // A notification was clicked: bring the application forward.
    std::function<void()> on_notification_clicked;
};

class PagePermissions final : public WindowAttachment {
public:
    PagePermissions(GtkWebWindow& window, PagePermissionsContext context);
    ~PagePermissions() override;

private:
    struct Question {
        GObjectPtr<WebKitPermissionRequest> request;
        std::vector<core::PermissionKind> kinds;
    };
    gboolean on_request(WebKitPermissionRequest* request);
    void ask_next();
    void on_answer(int response);
    gboolean on_query(WebKitPermissionStateQuery* query);
    gboolean on_show_notification(WebKitNotification* notification);
    [[nodiscard]] char const* page_uri() const;
    // Lets go of a notification that is closed on either side.
    void forget(WebKitNotification* notification);

    static gboolean request_cb(WebKitWebView*, WebKitPermissionRequest*, gpointer self) noexcept;
    static gboolean query_cb(WebKitWebView*, WebKitPermissionStateQuery*, gpointer self) noexcept;
    static gboolean show_notification_cb(WebKitWebView*, WebKitNotification*, gpointer self) noexcept;
    static void response_cb(GtkInfoBar*, int response, gpointer self) noexcept;
    static void notification_closed_cb(WebKitNotification*, gpointer self) noexcept;

    GtkWebWindow& m_window;
    PagePermissionsContext m_context;
    GtkWidget* m_bar { nullptr };    // owned by the window's box
    GtkWidget* m_label { nullptr };  // owned by the bar
    std::deque<Question> m_questions;  // the front one is on screen
    std::map<WebKitNotification*, std::uint32_t> m_shown;  // page notification → desktop id
    std::vector<GObjectPtr<WebKitNotification>> m_notifications;
    std::vector<ScopedSignal> m_signals;
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

// Hands WebKit the stored notification answers, so that
// Notification.permission is right from the first page of a run.
void initialize_notification_permissions(WebKitWebContext* context, core::PermissionStore const& store);

}  // namespace uvo::linux_backend
