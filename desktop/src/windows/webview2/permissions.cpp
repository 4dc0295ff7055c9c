// A web view's permission requests, answered by the core at once or later,
// and its pages' notifications, which the core shows on the desktop.

#include "host_state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace uvo::windows_backend::webview2 {

namespace {

shell::PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind)
{
    switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return shell::PermissionKind::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return shell::PermissionKind::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return shell::PermissionKind::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return shell::PermissionKind::Location;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return shell::PermissionKind::ClipboardRead;
    default: return shell::PermissionKind::Unknown;
    }
}

}  // namespace

HRESULT State::on_permission(ICoreWebView2PermissionRequestedEventArgs* args)
{
    // The core's store answers, never the Runtime's prompt or profile.
    ComPtr<ICoreWebView2PermissionRequestedEventArgs2> handled;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs2, reinterpret_cast<void**>(handled.GetAddressOf()))) && handled)
        (void)handled->put_Handled(TRUE);
    ComPtr<ICoreWebView2PermissionRequestedEventArgs3> profile;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3, reinterpret_cast<void**>(profile.GetAddressOf()))) && profile)
        (void)profile->put_SavesInProfile(FALSE);
    COREWEBVIEW2_PERMISSION_KIND engine_kind {};
    LPWSTR uri = nullptr;
    bool const read = SUCCEEDED(args->get_PermissionKind(&engine_kind)) && SUCCEEDED(args->get_Uri(&uri));
    std::string const page_uri = take_engine_string(uri); // freed whatever follows
    if (!read || !has_core()) {
        (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
    }
    shell::PermissionRequest request { ++last_id, { permission_kind(engine_kind) }, page_uri, false };
    switch (settings.events->on_permission_request(*settings.window, request)) {
    case shell::PermissionReply::Grant:
        (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        break;
    case shell::PermissionReply::Deny:
        (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        break;
    case shell::PermissionReply::Pending: {
        PendingPermission pending { args, nullptr };
        if (FAILED(args->GetDeferral(&pending.deferral)) || !pending.deferral) {
            (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            break;
        }
        permissions.emplace(request.id, std::move(pending));
        break;
    }
    }
    return S_OK;
}

void State::settle_permission(std::uint64_t request_id, bool granted)
{
    auto const it = permissions.find(request_id);
    if (it == permissions.end())
        return;
    auto pending = std::move(it->second);
    permissions.erase(it);
    (void)pending.args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
    (void)pending.deferral->Complete();
}

// Requests left unanswered are denied as the window goes.
void State::page_notification_clicked(std::uint64_t notification_id)
{
    auto const it = notifications.find(notification_id);
    if (it != notifications.end())
        (void)it->second->ReportClicked();
}

void State::close_page_notification(std::uint64_t notification_id)
{
    auto const it = notifications.find(notification_id);
    if (it == notifications.end())
        return;
    auto const notification = std::move(it->second);
    notifications.erase(it);
    (void)notification->ReportClosed(); // the page's close event; a page already gone has none to get
}

HRESULT State::on_notification(ICoreWebView2NotificationReceivedEventArgs* args)
{
    ComPtr<ICoreWebView2Notification> notification;
    if (FAILED(args->get_Notification(&notification)) || !notification || !has_core())
        return S_OK;
    (void)args->put_Handled(TRUE); // the core shows it, the Runtime does not
    LPWSTR title = nullptr;
    LPWSTR body = nullptr;
    shell::PageNotification shown { ++last_id, SUCCEEDED(notification->get_Title(&title)) ? take_engine_string(title) : std::string(),
        SUCCEEDED(notification->get_Body(&body)) ? take_engine_string(body) : std::string() };
    notifications.emplace(shown.id, notification);
    // The page closes it (Notification.close()): the desktop's goes too.
    std::weak_ptr<State> const weak = weak_from_this();
    std::uint64_t const id = shown.id;
    auto closed = com_callback<ICoreWebView2NotificationCloseRequestedEventHandler>(
        IID_ICoreWebView2NotificationCloseRequestedEventHandler, [weak, id](ICoreWebView2Notification*, IUnknown*) {
            auto self = weak.lock();
            if (self && self->notifications.erase(id) && self->has_core())
                self->settings.events->on_page_notification_closed(*self->settings.window, id);
            return S_OK;
        });
    EventRegistrationToken token {};
    (void)notification->add_CloseRequested(closed.Get(), &token);
    (void)notification->ReportShown();
    settings.events->on_page_notification(*settings.window, shown);
    return S_OK;
}

}  // namespace uvo::windows_backend::webview2
