#include "permissions.h"

#include <string>
#include <utility>

#include <uvo/linux/glib_callback.h>

#include "gtk_window.h"

namespace uvo::linux_backend {

namespace {

using shell::PermissionKind;

gboolean release_notification(gpointer notification)
{
    g_object_unref(notification);
    return G_SOURCE_REMOVE;
}

std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return { PermissionKind::Notifications };
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return { PermissionKind::Location };
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return { PermissionKind::ClipboardRead };
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        std::vector<PermissionKind> kinds;
        if (webkit_user_media_permission_is_for_video_device(media))
            kinds.push_back(PermissionKind::Camera);
        if (webkit_user_media_permission_is_for_audio_device(media))
            kinds.push_back(PermissionKind::Microphone);
        return kinds;
    }
    return { PermissionKind::Unknown };
}

std::uint64_t id_of(void const* object)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
}

GList* security_origins(std::vector<std::pair<std::string, bool>> const& answers, bool granted)
{
    GList* list = nullptr;
    for (auto const& [origin, answer] : answers) {
        if (answer != granted)
            continue;
        if (auto* security_origin = webkit_security_origin_new_for_uri(origin.c_str()))
            list = g_list_prepend(list, security_origin);
    }
    return list;
}

}  // namespace

void initialize_notification_permissions(WebKitWebContext* context, std::vector<std::pair<std::string, bool>> const& answers)
{
    GList* allowed = security_origins(answers, true);
    GList* denied = security_origins(answers, false);
    webkit_web_context_initialize_notification_permissions(context, allowed, denied);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

PagePermissions::PagePermissions(GtkWebWindow& window, shell::Events& events)
    : m_window(window)
    , m_events(events)
{
    // The labels are the question's (ask).
    m_bar = gtk_info_bar_new();
    m_refuse = gtk_info_bar_add_button(GTK_INFO_BAR(m_bar), "", GTK_RESPONSE_REJECT);
    m_allow = gtk_info_bar_add_button(GTK_INFO_BAR(m_bar), "", GTK_RESPONSE_ACCEPT);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(m_bar), GTK_MESSAGE_QUESTION);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(m_bar), TRUE);
    m_label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(m_label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(m_label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(m_bar))), m_label);
    gtk_widget_show(m_label);
    gtk_box_pack_start(m_window.content_box(), m_bar, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(m_bar, TRUE);

    WebKitWebView* view = m_window.web_view();
    m_signals.emplace_back(view, g_signal_connect(view, "permission-request", G_CALLBACK(glib_callback<&PagePermissions::on_request>), this));
    m_signals.emplace_back(view, g_signal_connect(view, "query-permission-state", G_CALLBACK(glib_callback<&PagePermissions::on_query>), this));
    m_signals.emplace_back(view, g_signal_connect(view, "show-notification", G_CALLBACK(glib_callback<&PagePermissions::on_show_notification>), this));
    m_signals.emplace_back(m_bar, g_signal_connect(m_bar, "response", G_CALLBACK(glib_callback<&PagePermissions::on_response>), this));
    m_signals.emplace_back(m_bar, g_signal_connect(m_bar, "close", G_CALLBACK(glib_callback<&PagePermissions::on_escape>), this));
}

// The core has settled every request by the window's end; any left goes
// with its last reference.
PagePermissions::~PagePermissions() = default;

char const* PagePermissions::page_uri() const
{
    char const* uri = webkit_web_view_get_uri(m_window.web_view());
    return uri ? uri : "";
}

gboolean PagePermissions::on_request(WebKitWebView*, WebKitPermissionRequest* request)
{
    shell::PermissionRequest asked;
    asked.id = id_of(request);
    asked.page_uri = page_uri();
    asked.device_labels = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
    if (!asked.device_labels)
        asked.kinds = kinds_of(request);
    // Kept before the core is asked: it may settle the request at once.
    m_pending[asked.id] = GObjectPtr<WebKitPermissionRequest>::retain(request);
    switch (m_events.on_permission_request(m_window, asked)) {
    case shell::PermissionReply::Grant:
        settle(asked.id, true);
        break;
    case shell::PermissionReply::Deny:
        settle(asked.id, false);
        break;
    case shell::PermissionReply::Pending:
        break;
    }
    return TRUE;
}

void PagePermissions::ask(shell::PermissionQuestion const& question)
{
    gtk_label_set_text(GTK_LABEL(m_label), question.text.c_str());
    gtk_button_set_label(GTK_BUTTON(m_allow), question.allow_label.c_str());
    gtk_button_set_label(GTK_BUTTON(m_refuse), question.refuse_label.c_str());
    m_escape = question.on_escape;
    gtk_widget_show(m_bar);
    // The focus where the question says: Return activates that button, Tab
    // goes on to the other.
    gtk_widget_grab_focus(question.focused == shell::PermissionAnswer::Allow ? m_allow : m_refuse);
}

void PagePermissions::end_question()
{
    bool const was_shown = gtk_widget_get_visible(m_bar) != FALSE;
    gtk_widget_hide(m_bar);
    if (was_shown)
        gtk_widget_grab_focus(GTK_WIDGET(m_window.web_view()));
}

void PagePermissions::settle(std::uint64_t request_id, bool granted)
{
    auto found = m_pending.find(request_id);
    if (found == m_pending.end())
        return;
    auto request = std::move(found->second);
    m_pending.erase(found);
    if (granted)
        webkit_permission_request_allow(request.get());
    else
        webkit_permission_request_deny(request.get());
}

void PagePermissions::on_escape(GtkInfoBar* bar)
{
    // Escape is the bar's "close" key: its answer is the question's, while
    // the close button's response stays a dismissal.
    g_signal_stop_emission_by_name(bar, "close");
    m_events.on_permission_answer(m_window, m_escape);
}

void PagePermissions::on_response(GtkInfoBar*, int response)
{
    auto const answer = response == GTK_RESPONSE_ACCEPT ? shell::PermissionAnswer::Allow
        : response == GTK_RESPONSE_REJECT                ? shell::PermissionAnswer::Refuse
                                                         : shell::PermissionAnswer::Dismissed;
    m_events.on_permission_answer(m_window, answer);
}

gboolean PagePermissions::on_query(WebKitWebView*, WebKitPermissionStateQuery* query)
{
    char const* name = webkit_permission_state_query_get_name(query);
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    g_autofree char* origin_text = origin ? webkit_security_origin_to_string(origin) : nullptr;
    auto const state = m_events.on_permission_query(m_window, name ? name : "", origin_text ? origin_text : "");
    if (!state)
        return FALSE;  // WebKit's own answer
    webkit_permission_state_query_finish(query,
        *state == shell::PermissionState::Granted      ? WEBKIT_PERMISSION_STATE_GRANTED
            : *state == shell::PermissionState::Denied ? WEBKIT_PERMISSION_STATE_DENIED
                                                       : WEBKIT_PERMISSION_STATE_PROMPT);
    return TRUE;
}

gboolean PagePermissions::on_show_notification(WebKitWebView*, WebKitNotification* notification)
{
    auto const id = id_of(notification);
    char const* title = webkit_notification_get_title(notification);
    char const* body = webkit_notification_get_body(notification);
    m_notifications.erase(id); // a notification shown again is kept once
    m_notifications.emplace(id, ShownNotification {
        GObjectPtr<WebKitNotification>::retain(notification),
        ScopedSignal(notification, g_signal_connect(notification, "closed", G_CALLBACK(glib_callback<&PagePermissions::on_notification_closed>), this)),
    });
    m_events.on_page_notification(m_window, { id, title ? title : "", body ? body : "" });
    return TRUE;
}

void PagePermissions::notification_clicked(std::uint64_t notification_id)
{
    if (auto found = m_notifications.find(notification_id); found != m_notifications.end())
        webkit_notification_clicked(found->second.notification.get());
}

void PagePermissions::close_notification(std::uint64_t notification_id)
{
    auto found = m_notifications.find(notification_id);
    if (found == m_notifications.end())
        return;
    // Its handler goes first: the core, which asks, needs no word back.
    auto const notification = std::move(found->second.notification);
    m_notifications.erase(found);
    webkit_notification_close(notification.get());
}

void PagePermissions::on_notification_closed(WebKitNotification* notification)
{
    auto const id = id_of(notification);
    auto found = m_notifications.find(id);
    if (found == m_notifications.end())
        return;
    // Let go of from an idle: we are inside one of its signals.
    g_idle_add(glib_callback<&release_notification>, g_object_ref(notification));
    m_notifications.erase(found);
    m_events.on_page_notification_closed(m_window, id);
}

}  // namespace uvo::linux_backend
