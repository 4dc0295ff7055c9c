// A window's page events, translated for the core: the navigation policy at
// each stage of a load, the load's progress, failed loads and their error
// pages, a dead web process and the web process extension's messages.

#include "gtk_window.h"

#include <uvo/linux/glib_callback.h>

#include "error_page.h"
#include "navigation_stages.h"
#include "app/start_trace.h"
#include "engine/engine_features.h"
#include "engine/top_level_guard.h"
#include "engine/web_engine.h"
#include "engine/web_process/first_edit.h"

#include <string>
#include <utility>

namespace uvo::linux_backend {

shell::NavigationVerdict GtkWebWindow::verdict(char const* uri)
{
    return m_events.on_navigation_query(*this, uri ? uri : "");
}

bool GtkWebWindow::decide(char const* uri)
{
    return m_events.on_navigation(*this, uri ? uri : "");
}

bool GtkWebWindow::failure_shows_error_page(char const* uri)
{
    auto const said = verdict(uri);
    StageFacts const facts {
        .stage = LoadStage::TopLevelLoadFailed,
        .uri = uri ? uri : "",
        .policy = said.action,
        .error_page = said.error_page,
    };
    return stage_action(facts) == StageAction::ErrorPage;
}

bool GtkWebWindow::show_load_error(char const* uri, shell::LoadError const& error)
{
    auto const answer = m_events.on_load_failed(*this, uri ? uri : "", error);
    if (!answer.error_page_html)
        return false;
    show_error_html(m_view, *answer.error_page_html, uri);
    return true;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        auto const policy = verdict(uri).action;
        StageFacts const facts {
            .stage = LoadStage::NavigationAction,
            .uri = uri ? uri : "",
            .policy = policy,
            .user_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                && webkit_navigation_action_is_user_gesture(action),
        };
        auto const action_here = stage_action(facts);
        if (action_here == StageAction::Decide && !decide(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (action_here == StageAction::LetThrough && policy != shell::NavigationAction::Stay && !made_by_the_page(facts.uri))
            hold_top_level(uri);  // sent before the go-ahead, so the web process has it first
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // "create" follows, where the core decides what the request becomes.
        webkit_policy_decision_use(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;  // a sub-frame's or a sub-resource's: WebKit's default
        char const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        StageFacts const facts { .stage = LoadStage::MainFrameResponse, .uri = uri ? uri : "", .policy = verdict(uri).action };
        if (stage_action(facts) != StageAction::Decide)
            return FALSE;  // WebKit's default: show it
        webkit_policy_decision_ignore(decision);
        (void)m_held.take(uri ? uri : ""); // decided here: a late word from the web process changes nothing
        (void)decide(uri); // never Stay here: only the opener's side effect remains
        return TRUE;
    }
    default:
        return FALSE;
    }
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent load_event, gchar* failing_uri, GError* error)
{
    m_load_failed = true;
    // Every cancel (a stop of the core's or the user's, a newer load in its
    // place) is reported as a stop: the core says which it stopped itself.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        shell::LoadError stopped;
        stopped.kind = shell::LoadErrorClass::Stopped;
        (void)show_load_error(failing_uri, stopped); // no page: the window keeps what it shows
        return TRUE;
    }
    auto const said = verdict(failing_uri);
    StageFacts const facts {
        .stage = LoadStage::TopLevelLoadFailed,
        .uri = failing_uri ? failing_uri : "",
        .policy = said.action,
        // Our own refusals (a request the web process extension stopped
        // included).
        .stopped = g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
            || g_strcmp0(failing_uri, kStoppedAddress) == 0,
        .error_page = said.error_page,
        // WebKit's own refusals (a redirect to a scheme it does not follow,
        // FTP) are no failure of the network.
        .refused = error && (error->domain == WEBKIT_POLICY_ERROR || error->domain == g_quark_from_static_string("WebKitInternal")),
        // WebKit shows an empty document of its own in place of the page when
        // it refuses a redirect to a data: or about: address.
        .committed = load_event == WEBKIT_LOAD_COMMITTED,
    };
    switch (stage_action(facts)) {
    case StageAction::ErrorPage:
        // WebKit's own text for an address the core gives no page for.
        return show_load_error(failing_uri, load_failure_facts(error)) ? TRUE : FALSE;
    case StageAction::Decide:
        (void)m_held.take(facts.uri); // decided here: a late word from the web process changes nothing
        (void)decide(failing_uri); // never Stay here: only the opener's side effect remains
        return TRUE;   // the window keeps its page
    case StageAction::PageReplaced:
        (void)decide(failing_uri); // never Stay here: only the opener's side effect remains
        replace_page_before_load();
        return TRUE;
    case StageAction::Quiet:
    case StageAction::LetThrough:
        break;
    }
    return TRUE;
}

gboolean GtkWebWindow::on_tls_failed(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags flags)
{
    if (!failure_shows_error_page(failing_uri))
        return FALSE;  // "load-failed" follows and decides
    m_load_failed = true;
    return show_load_error(failing_uri, tls_failure_facts(flags)) ? TRUE : FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event)
{
    static constexpr char const* kLoadSteps[] = { "load-started", "load-redirected", "load-committed", "load-finished" };
    if (load_event >= WEBKIT_LOAD_STARTED && load_event <= WEBKIT_LOAD_FINISHED)
        trace_step(kLoadSteps[load_event], m_spec.label.c_str());
    if (load_event == WEBKIT_LOAD_STARTED) {
        m_page_before_load = GObjectPtr<WebKitBackForwardListItem>::retain(
            webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(m_view)));
        // Its address as it is now: a location.replace gives the page's place
        // in the history to the load.
        char const* before = m_page_before_load ? webkit_back_forward_list_item_get_uri(m_page_before_load.get()) : nullptr;
        m_address_before_load = before ? before : "";
        m_load_failed = false;
    }
    // Every load, the core's error page's too: the core knows its own.
    char const* uri = webkit_web_view_get_uri(m_view);
    switch (load_event) {
    case WEBKIT_LOAD_STARTED:
        m_events.on_load_progress(*this, shell::LoadProgress::Started, uri ? uri : "");
        break;
    case WEBKIT_LOAD_REDIRECTED:
        m_events.on_load_progress(*this, shell::LoadProgress::Redirected, uri ? uri : "");
        break;
    case WEBKIT_LOAD_COMMITTED:
        m_events.on_load_progress(*this, shell::LoadProgress::Answered, uri ? uri : "");
        break;
    case WEBKIT_LOAD_FINISHED:
        m_events.on_load_progress(*this, shell::LoadProgress::Ended, "");
        break;
    }
    // WebKit's "finished" comes after a failed load too.
    if (load_event == WEBKIT_LOAD_FINISHED && !m_load_failed)
        m_events.on_load_finished(*this, uri ? uri : "");
}

void GtkWebWindow::replace_page_before_load()
{
    // The very page the load replaced is kept by WebKit's back-forward cache
    // as it was when it is still in the history: behind the empty document,
    // or ahead of it when the load went back in the history. When the load
    // took the page's place there (a location.replace, a reload), WebKit
    // kept no copy of it.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(m_view);
    WebKitBackForwardListItem* page = m_page_before_load.get();
    bool in_history = false;
    if (page && page != webkit_back_forward_list_get_current_item(history)) {
        GList* back = webkit_back_forward_list_get_back_list(history);
        GList* forward = webkit_back_forward_list_get_forward_list(history);
        in_history = g_list_find(back, page) || g_list_find(forward, page);
        g_list_free(back);
        g_list_free(forward);
    }
    // The window's first load had no page: no address.
    shell::ReplacedPage const replaced { page ? std::string_view(m_address_before_load) : std::string_view(), in_history };
    auto const answer = m_events.on_refused_load_replaced_page(*this, replaced);
    switch (answer.action) {
    case shell::ReplacedPageAction::BackToKeptPage:
        if (in_history)
            webkit_web_view_go_to_back_forward_list_item(m_view, page);
        break;
    case shell::ReplacedPageAction::Load:
        webkit_web_view_load_uri(m_view, answer.url_text.c_str());
        break;
    case shell::ReplacedPageAction::Nothing:
        break;
    }
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason)
{
    bool const hung = std::exchange(m_ending_hung_page, false);
    if ((reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !hung) || m_destroyed)
        return;  // our own doing, e.g. at exit
    // WebKit's web process dies on some loads the page cannot help (a
    // redirect to a file: address among them) and on faults of its own.
    char const* current = webkit_web_view_get_uri(m_view);
    auto const answer = m_events.on_web_process_gone(*this, current ? current : "", renderer_end(reason));
    if (answer.reload) {
        webkit_web_view_reload(m_view);
    } else if (answer.error_page_html) {
        show_error_html(m_view, *answer.error_page_html, answer.page_url_text.c_str());
    }
    // Either load started the web process that takes the dead one's place,
    // with the view's page in it.
    renew_growing_timer_hold(webkit_web_view_get_settings(m_view), m_spec.engine);
}

// WebKit says so when the web process has not answered the UI process for
// a while (an input event, a message it waits on), and again once it does.
void GtkWebWindow::on_responsiveness(GObject*, GParamSpec*)
{
    if (!m_destroyed)
        m_events.on_page_responsiveness(*this, webkit_web_view_get_is_web_process_responsive(m_view) != FALSE);
}

// The hung process is ended; the crash rules load the page again in a new
// one (on_web_process_terminated).
void GtkWebWindow::end_hung_page()
{
    if (m_destroyed)
        return;
    m_ending_hung_page = true;
    webkit_web_view_terminate_web_process(m_view);
}

void GtkWebWindow::hold_top_level(char const* uri)
{
    if (!uri)
        return;
    m_held.hold(uri);
    webkit_web_view_send_message_to_page(m_view, webkit_user_message_new(kHoldMessage, g_variant_new_string(uri)), nullptr, nullptr, nullptr);
}

gboolean GtkWebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message)
{
    if (g_strcmp0(webkit_user_message_get_name(message), kFirstEditMessage) == 0) {
        start_spelling(webkit_web_view_get_context(m_view));
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), kStoppedMessage) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return TRUE;
    // Only an address this window held back: the web process runs the pages'
    // code and is no authority on what the desktop opens.
    auto const address = m_held.take(g_variant_get_string(parameters, nullptr));
    if (!address)
        return TRUE;
    // The main frame's request was stopped before it was sent; its load
    // fails quietly. Never Stay here (only such addresses are held): what
    // remains is the opener's side effect.
    (void)decide(address->c_str());
    return TRUE;
}

}  // namespace uvo::linux_backend
