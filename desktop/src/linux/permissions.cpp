/*
 * Settles a page's permission requests from stored answers where possible and queues the others
 * behind a single info bar. A request goes from on_request into m_questions, ask_next shows the
 * front one, and on_answer stores the choice, replies to WebKit and calls ask_next again. State
 * queries read the same store but do not open a question. Web notifications follow a separate
 * path: each is held in m_notifications and linked to its desktop id in m_shown until either side
 * closes it.
 */
#include "permissions.h"

#include <algorithm>
#include <utility>

#include <uvo/core/fatal.h>

namespace uvo::linux_backend {

namespace {

using core::PermissionKind;

// A request for both devices yields Camera and Microphone together, so one question covers them
// and one answer is stored for each. A request of another type yields an empty list, which
// on_request still hands to core::answer_permission.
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
    return {};
}

// Maps the names used by the web Permissions API. A null or unlisted name gives nullopt, which
// makes on_query leave the reply to WebKit.
std::optional<PermissionKind> kind_named(char const* name)
{
    std::string_view const text = name ? name : "";
    if (text == "notifications")
        return PermissionKind::Notifications;
    if (text == "camera")
        return PermissionKind::Camera;
    if (text == "microphone")
        return PermissionKind::Microphone;
    if (text == "geolocation")
        return PermissionKind::Location;
    if (text == "clipboard-read")
        return PermissionKind::ClipboardRead;
    return std::nullopt;
}

// The caller owns the list and one reference on each element. Prepending avoids walking the list
// and reverses the order, which has no meaning for a set of origins. An origin for which WebKit
// returns null is left out.
GList* security_origins(std::vector<std::string> const& origins)
{
    GList* list = nullptr;
    for (auto const& origin : origins) {
        if (auto* security_origin = webkit_security_origin_new_for_uri(origin.c_str()))
            list = g_list_prepend(list, security_origin);
    }
    return list;
}

}  // namespace

void initialize_notification_permissions(WebKitWebContext* context, core::PermissionStore const& store)
{
    GList* allowed = security_origins(store.origins_with(PermissionKind::Notifications, true));
    GList* denied = security_origins(store.origins_with(PermissionKind::Notifications, false));
    webkit_web_context_initialize_notification_permissions(context, allowed, denied);
    // WebKit only borrows the lists during the call, so both the nodes and the origin references
    // are released here.
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

PagePermissions::PagePermissions(GtkWebWindow& window, PagePermissionsContext context)
    : m_window(window)
    , m_context(std::move(context))
{
    m_bar = gtk_info_bar_new_with_buttons(std::string(core::kDenyLabel).c_str(), GTK_RESPONSE_REJECT,
        std::string(core::kAllowLabel).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(m_bar), GTK_MESSAGE_QUESTION);
    // The close button sends a response that is neither ACCEPT nor REJECT; on_answer refuses that
    // request without storing anything.
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(m_bar), TRUE);
    m_label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(m_label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(m_label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(m_bar))), m_label);
    // The label is shown by itself because the bar is excluded from show_all below, and ask_next
    // later shows only the bar, not its children.
    gtk_widget_show(m_label);
    gtk_box_pack_start(m_window.content_box(), m_bar, FALSE, FALSE, 0);
    // Keeps a show_all on the window from revealing an empty bar before there is a question.
    gtk_widget_set_no_show_all(m_bar, TRUE);

    WebKitWebView* view = m_window.web_view();
    m_signals.emplace_back(view, g_signal_connect(view, "permission-request", G_CALLBACK(request_cb), this));
    m_signals.emplace_back(view, g_signal_connect(view, "query-permission-state", G_CALLBACK(query_cb), this));
    m_signals.emplace_back(view, g_signal_connect(view, "show-notification", G_CALLBACK(show_notification_cb), this));
    m_signals.emplace_back(m_bar, g_signal_connect(m_bar, "response", G_CALLBACK(response_cb), this));
}

PagePermissions::~PagePermissions()
{
    *m_alive = false;
    // Requests still waiting are refused so that none is left without a reply when the window goes
    // away.
    for (auto& question : m_questions)
        webkit_permission_request_deny(question.request.get());
}

// The text belongs to the web view and can change with navigation, so use it at once and do not
// keep the pointer. A view without an address gives an empty string instead of null.
char const* PagePermissions::page_uri() const
{
    char const* uri = webkit_web_view_get_uri(m_window.web_view());
    return uri ? uri : "";
}

// Returns TRUE on every path, which tells WebKit the request is handled here, even when the reply
// comes later from on_answer.
gboolean PagePermissions::on_request(WebKitPermissionRequest* request)
{
    std::vector<PermissionKind> kinds = kinds_of(request);
    bool may_ask = true;
    // kinds_of does not know device information requests. They are judged as camera plus
    // microphone, and an outcome of Ask turns into Deny because listing devices must not open a
    // question.
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        kinds = { PermissionKind::Camera, PermissionKind::Microphone };
        may_ask = false;
    }
    auto answer = core::answer_permission(m_context.app_address, page_uri(), kinds, *m_context.store);
    if (answer == core::PermissionAnswer::Ask && !may_ask)
        answer = core::PermissionAnswer::Deny;
    switch (answer) {
    case core::PermissionAnswer::Grant:
        webkit_permission_request_allow(request);
        return TRUE;
    case core::PermissionAnswer::Deny:
        webkit_permission_request_deny(request);
        return TRUE;
    case core::PermissionAnswer::Ask:
        break;
    }
    // The extra reference keeps the request alive after this signal returns, until it is answered.
    m_questions.push_back({ GObjectPtr<WebKitPermissionRequest>::retain(request), std::move(kinds) });
    // A size of 1 means the queue was empty and the bar is free. A second request makes it 2 and
    // waits, since on_answer will call ask_next once the first is settled.
    if (m_questions.size() == 1)
        ask_next();
    return TRUE;
}

void PagePermissions::ask_next()
{
    // A question whose answer came meanwhile (the same kind asked twice) is
    // answered from the store without showing it.
    while (!m_questions.empty()) {
        auto& question = m_questions.front();
        // Judged against the page shown now, which may differ from the one shown when the request
        // was queued.
        auto const answer = core::answer_permission(m_context.app_address, page_uri(), question.kinds, *m_context.store);
        if (answer == core::PermissionAnswer::Ask)
            break;
        if (answer == core::PermissionAnswer::Grant)
            webkit_permission_request_allow(question.request.get());
        else
            webkit_permission_request_deny(question.request.get());
        m_questions.pop_front();
    }
    if (m_questions.empty()) {
        gtk_widget_hide(m_bar);
        return;
    }
    auto const text = core::permission_question(m_context.app_address, m_questions.front().kinds);
    gtk_label_set_text(GTK_LABEL(m_label), text.c_str());
    gtk_widget_show(m_bar);
    // Reachable from the keyboard, with the safe answer under Return: Tab
    // goes on to "Autoriser".
    if (GtkWidget* area = gtk_info_bar_get_action_area(GTK_INFO_BAR(m_bar))) {
        std::string const deny(core::kDenyLabel);
        GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* item = buttons; item; item = item->next) {
            // The info bar offers no handle on its buttons here, so the refusing one is found by
            // its label, the same constant the constructor gave it.
            if (GTK_IS_BUTTON(item->data) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(item->data)), deny.c_str()) == 0)
                gtk_widget_grab_focus(GTK_WIDGET(item->data));
        }
        // Frees the list nodes only; the buttons belong to the action area.
        g_list_free(buttons);
    }
}

// Settles the front question. It is taken off the queue first, so that ask_next sees the following
// one and not the one just answered.
void PagePermissions::on_answer(int response)
{
    if (m_questions.empty())
        return;
    auto question = std::move(m_questions.front());
    m_questions.pop_front();
    bool const granted = response == GTK_RESPONSE_ACCEPT;
    // Only an explicit button is remembered. Closing the bar refuses this request alone, and the
    // page may ask again.
    if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
        auto const origin = m_context.app_address.origin().serialize();
        // Stored before ask_next runs, so a queued request for the same kind can be settled from
        // the store without another question.
        for (auto kind : question.kinds)
            m_context.store->set(origin, kind, granted);
        (void)m_context.store->save(); // unsaved, the answer holds for this run
    }
    if (granted)
        webkit_permission_request_allow(question.request.get());
    else
        webkit_permission_request_deny(question.request.get());
    ask_next();
    gtk_widget_grab_focus(GTK_WIDGET(m_window.web_view()));
}

// Reports a state without prompting. It uses the origin carried by the query, where on_request
// uses the page's address, and maps Ask to PROMPT.
gboolean PagePermissions::on_query(WebKitPermissionStateQuery* query)
{
    auto const kind = kind_named(webkit_permission_state_query_get_name(query));
    if (!kind)
        return FALSE;  // WebKit's own answer
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    g_autofree char* origin_text = origin ? webkit_security_origin_to_string(origin) : nullptr;
    auto const answer = core::answer_permission(m_context.app_address, origin_text ? origin_text : "", { *kind }, *m_context.store);
    webkit_permission_state_query_finish(query,
        answer == core::PermissionAnswer::Grant      ? WEBKIT_PERMISSION_STATE_GRANTED
            : answer == core::PermissionAnswer::Deny ? WEBKIT_PERMISSION_STATE_DENIED
                                                     : WEBKIT_PERMISSION_STATE_PROMPT);
    return TRUE;
}

gboolean PagePermissions::on_show_notification(WebKitNotification* notification)
{
    DesktopNotification note;
    char const* title = webkit_notification_get_title(notification);
    char const* body = webkit_notification_get_body(notification);
    note.summary = title ? title : "";
    note.body = body ? body : "";
    // In the desktop notification protocol the key "default" stands for a click on the
    // notification itself, not on a separate button.
    note.actions = { { "default", "Ouvrir" } };
    auto held = GObjectPtr<WebKitNotification>::retain(notification);
    // The notifier may call back after this object is gone. The weak pointer has expired by then,
    // so each callback tests it before touching any member.
    std::weak_ptr<bool> alive = m_alive;
    // The lambdas hold a plain pointer; the reference that keeps the notification alive is the one
    // in m_notifications, until forget drops it.
    note.on_action = [this, alive, notification](std::string const&) {
        if (alive.expired())
            return;
        if (m_context.on_notification_clicked)
            m_context.on_notification_clicked();
        webkit_notification_clicked(notification);
    };
    note.on_closed = [this, alive, notification] {
        if (alive.expired())
            return;
        m_shown.erase(notification);
        forget(notification);
    };
    m_notifications.push_back(std::move(held));
    m_signals.emplace_back(notification, g_signal_connect(notification, "closed", G_CALLBACK(notification_closed_cb), this));
    // The desktop id arrives through a callback; recording it lets notification_closed_cb withdraw
    // the right notification.
    m_context.notifier->notify(std::move(note), [this, alive, notification](std::uint32_t id) {
        if (!alive.expired())
            m_shown[notification] = id;
    });
    return TRUE;
}

gboolean PagePermissions::request_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<PagePermissions*>(self)->on_request(request); });
}

gboolean PagePermissions::query_cb(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<PagePermissions*>(self)->on_query(query); });
}

gboolean PagePermissions::show_notification_cb(WebKitWebView*, WebKitNotification* notification, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<PagePermissions*>(self)->on_show_notification(notification); });
}

void PagePermissions::response_cb(GtkInfoBar*, int response, gpointer self) noexcept
{
    core::guarded([&] { static_cast<PagePermissions*>(self)->on_answer(response); });
}

void PagePermissions::notification_closed_cb(WebKitNotification* notification, gpointer self) noexcept
{
    // Runs when the page closes a notification. The entry leaves m_shown before forget, so if the
    // desktop reports the closing too, both its erase and its forget find nothing and do no harm.
    core::guarded([&] {
        auto* permissions = static_cast<PagePermissions*>(self);
        auto it = permissions->m_shown.find(notification);
        if (it == permissions->m_shown.end())
            return;
        permissions->m_context.notifier->close(it->second);
        permissions->m_shown.erase(it);
        permissions->forget(notification);
    });
}

void PagePermissions::forget(WebKitNotification* notification)
{
    // Dropped from an idle: we may be inside one of its signals.
    auto it = std::find_if(m_notifications.begin(), m_notifications.end(), [&](auto const& held) { return held.get() == notification; });
    if (it == m_notifications.end())
        return;
    // The idle takes its own reference before the erase below drops ours, so the object outlives
    // the signal being emitted and that reference is released from the main loop.
    g_idle_add([](gpointer data) -> gboolean {
        g_object_unref(data);
        return G_SOURCE_REMOVE;
    }, g_object_ref(notification));
    m_notifications.erase(it);
}

}  // namespace uvo::linux_backend
