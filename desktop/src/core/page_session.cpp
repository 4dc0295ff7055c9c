#include <uvo/core/page_session.h>

#include <algorithm>
#include <utility>

#include <uvo/core/main_window.h>
#include <uvo/core/navigation.h>
#include <uvo/core/popups.h>

namespace uvo::core {

PageSession::PageSession(Context context, std::string label)
    : m_context(context)
    , m_label(std::move(label))
    , m_main(m_label == kMainWindowLabel)
{
}

// -- The window's policy -------------------------------------------------------

url::Url PageSession::home() const
{
    return m_main ? m_context.app_address : *url::parse("about:blank");
}

shell::NavigationDecision PageSession::decide(url::Url const& target) const
{
    return m_main ? allow_navigation(m_context.app_address, target) : popup_navigation(m_context.app_address, target);
}

bool PageSession::wants_error_page(url::Url const& target) const
{
    return m_main ? shows_error_page(m_context.app_address, target) : popup_shows_error_page(target);
}

shell::NavigationVerdict PageSession::navigation_query(std::string_view url_text) const
{
    auto target = url::parse(url_text);
    if (!target)
        return { shell::NavigationAction::Refuse, false };
    if (is_error_page_asked(*target))
        return { shell::NavigationAction::Stay, false };
    return { decide(*target).action, wants_error_page(*target) };
}

bool PageSession::navigation(std::string_view url_text)
{
    auto target = url::parse(url_text);
    if (!target)
        return false;
    if (is_error_page_asked(*target))
        return true; // the core's own page, under the address it failed at
    return apply_navigation(m_context.app, decide(*target));
}

bool PageSession::is_error_page_asked(url::Url const& target) const
{
    return m_error_page.state == ErrorPage::State::Asked && target.href() == m_error_page.href;
}

void PageSession::error_page_shown_under(url::Url const& address)
{
    m_error_page = { ErrorPage::State::Asked, address.href() };
}

void PageSession::new_window_here(shell::Window& window, url::Url const& target)
{
    auto const decision = m_main ? allow_new_window(m_context.app_address, target) : popup_new_window(m_context.app_address, target);
    if (apply_navigation(m_context.app, decision))
        (void)window.navigate(target); // a refused load leaves the page as it was
}

// -- Loads ---------------------------------------------------------------------

void PageSession::load_progress(shell::Window& window, shell::LoadProgress progress, std::string_view url_text)
{
    if (progress == shell::LoadProgress::Started) {
        // The core's error page loads as a page does, but is none: nothing
        // of its load is watched, up to the next load.
        auto const target = url::parse(url_text);
        if (target && is_error_page_asked(*target)) {
            m_error_page.state = ErrorPage::State::Loading;
            return;
        }
        m_error_page = {};
    }
    if (m_error_page.state == ErrorPage::State::Loading)
        return;
    m_context.timers.cancel(m_load.timer);
    switch (progress) {
    case shell::LoadProgress::Started:
        m_load.stopped = false; // a new load: an earlier stop's report is not its
        [[fallthrough]];
    case shell::LoadProgress::Redirected:
        m_load.url_text = std::string(url_text);
        m_load.timer = m_context.timers.start(kTopLevelLoadTimeout, { m_label, PageTimer::LoadTimeout });
        break;
    case shell::LoadProgress::Answered:
        if (!url_text.empty()) {
            // Another page: its title is its own, none until it says one.
            m_page_url = std::string(url_text);
            m_page_title.clear();
            show_page_origin(window);
        }
        break;
    case shell::LoadProgress::Ended:
        break;
    }
}

void PageSession::first_page(std::string url_text)
{
    m_page_url = std::move(url_text);
}

void PageSession::page_title(shell::Window& window, std::string_view title)
{
    m_page_title = std::string(title);
    show_page_origin(window);
}

void PageSession::page_close(shell::Window& window)
{
    if (!m_main)
        window.close();
}

void PageSession::show_page_origin(shell::Window& window)
{
    if (m_main)
        return;
    auto page = url::parse(m_page_url);
    (void)window.set_title(popup_title(page ? *page : *url::parse("about:blank"), m_page_title)); // a failed title leaves the one before
}

void PageSession::load_timed_out()
{
    auto* window = m_context.app.window(m_label);
    auto target = url::parse(m_load.url_text);
    if (!window || !target)
        return;
    // Only a load whose failure shows the error page is given up: any other
    // would end with nothing to show for it.
    if (decide(*target).action != shell::NavigationAction::Stay || !wants_error_page(*target))
        return;
    m_load.stopped = true;
    window->stop_load();
}

void PageSession::load_finished()
{
    if (m_error_page.state == ErrorPage::State::Loading)
        return; // the core's page is there, not the window's
    if (m_main)
        stop_retrying();
}

shell::LoadFailedAnswer PageSession::load_failed(shell::Window& window, std::string_view url_text, shell::LoadError const& reported)
{
    if (m_error_page.state == ErrorPage::State::Loading)
        return {}; // the core's page did not load: the window shows what it can
    shell::LoadError error = reported;
    if (error.kind == shell::LoadErrorClass::HttpStatus) {
        // The server answered with a page of its own, an error status
        // notwithstanding (a 404 of the app's router, a 503 of its upkeep):
        // that page is the window's, as a page that loaded.
        load_finished();
        return {};
    }
    if (error.kind == shell::LoadErrorClass::Stopped) {
        // The backends report every cancel of their engine's. Only the
        // core's own stop of the load it watches is a time-out; any other
        // (the user's, a newer load in its place, an older load's late
        // report) was decided already and fails quietly.
        if (!m_load.stopped || url_text != m_load.url_text)
            return {};
        m_load.stopped = false;
        error = { shell::LoadErrorClass::TimedOut, 0, {}, 0 };
    }
    auto target = url::parse(url_text);
    if (!target || !wants_error_page(*target))
        return {};
    if (m_main)
        retry_after_failure(url_text);
    // The window shows the core's page under the failed address from now on.
    m_page_url = target->href();
    m_page_title.clear();
    show_page_origin(window);
    error_page_shown_under(*target);
    return { load_error_page(*target, error) };
}

shell::WebProcessAnswer PageSession::web_process_gone(shell::Window& window, std::string_view url_text, shell::WebProcessEnd end)
{
    end_hang(window); // whatever hung went with its process
    m_context.timers.cancel(m_load.timer); // no load outlives the page's process
    m_error_page = {};
    auto const verdict = m_crash_guard.decide(m_context.now(), end);
    if (verdict.action == RendererAction::Reload)
        return { true, std::nullopt, {} };
    // A page the engine names no address for is the window's first.
    auto shown = url::parse(url_text);
    url::Url const page = shown ? *shown : home();
    error_page_shown_under(page);
    return { false, renderer_gone_page(page, end, verdict.again), page.href() };
}

shell::ReplacedPageAnswer PageSession::refused_load_replaced_page(shell::ReplacedPage const& page)
{
    return m_replaced_page.answer(m_context.now(), page, home());
}

// -- Permission questions ------------------------------------------------------

shell::PermissionReply PageSession::permission_request(shell::Window& window, shell::PermissionRequest const& request)
{
    auto kinds = request.device_labels ? std::vector<PermissionKind> { PermissionKind::Camera, PermissionKind::Microphone } : request.kinds;
    auto const answer = m_context.permissions.answer(request.page_uri, kinds);
    if (answer == PermissionAnswer::Grant)
        return shell::PermissionReply::Grant;
    if (answer == PermissionAnswer::Deny || request.device_labels)
        return shell::PermissionReply::Deny;
    m_questions.push_back({ request.id, std::move(kinds), request.page_uri });
    if (m_questions.size() == 1 && m_hang != Hang::Asked)
        ask_next_question(window);
    return shell::PermissionReply::Pending;
}

void PageSession::ask_next_question(shell::Window& window)
{
    // A question whose answer came meanwhile (the same kind asked twice) is
    // answered from the store without showing it.
    while (!m_questions.empty()) {
        auto const& question = m_questions.front();
        auto const answer = m_context.permissions.answer(question.page_uri, question.kinds);
        if (answer == PermissionAnswer::Ask)
            break;
        window.settle_permission(question.request_id, answer == PermissionAnswer::Grant);
        m_questions.pop_front();
    }
    if (m_questions.empty()) {
        window.end_permission_question();
        return;
    }
    (void)window.ask_permission(m_context.permissions.question(m_questions.front().kinds)); // no bar: the request waits until its window goes
}

void PageSession::permission_answer(shell::Window& window, shell::PermissionAnswer answer)
{
    if (m_hang == Hang::Asked) {
        if (answer != shell::PermissionAnswer::Allow) {
            m_hang = Hang::Waiting;
            ask_next_question(window);
            return;
        }
        // The bar is the permissions' again before the engine ends the
        // page, which it may report at once.
        end_hang(window);
        window.end_hung_page();
        return;
    }
    if (m_questions.empty())
        return;
    auto question = std::move(m_questions.front());
    m_questions.pop_front();
    bool const granted = answer == shell::PermissionAnswer::Allow;
    if (answer != shell::PermissionAnswer::Dismissed)
        m_context.permissions.remember(question.kinds, granted);
    window.settle_permission(question.request_id, granted);
    ask_next_question(window);
}

// -- A page that does not answer ---------------------------------------------

void PageSession::page_responsiveness(shell::Window& window, bool responsive)
{
    if (responsive) {
        end_hang(window);
        return;
    }
    if (m_hang != Hang::None)
        return; // the same hang, reported again
    m_hang = Hang::Asked;
    (void)window.ask_permission(unresponsive_page_bar()); // no bar: the page is left to finish
}

void PageSession::end_hang(shell::Window& window)
{
    bool const asked = m_hang == Hang::Asked;
    m_hang = Hang::None;
    if (asked)
        ask_next_question(window);
}

// -- Retrying a failed load ----------------------------------------------------

void PageSession::retry_after_failure(std::string_view url_text)
{
    m_retry.url_text = std::string(url_text);
    m_retry.loading = false;
    if (m_retry.timer)
        return; // a load of the user's failed while a retry waits: the wait goes on
    m_retry.timer = m_context.timers.start(m_retry.next_delay, { m_label, PageTimer::Retry });
    m_retry.next_delay = std::min(m_retry.next_delay * 2, kLongestRetryDelay);
}

void PageSession::retry_now()
{
    if (m_retry.url_text.empty() || m_retry.loading)
        return;
    m_context.timers.cancel(m_retry.timer);
    auto* window = m_context.app.window(m_label);
    auto target = url::parse(m_retry.url_text);
    if (!window || !target)
        return;
    m_retry.loading = true;
    if (!window->navigate(*target))
        m_retry.loading = false; // the next wait is the user's or the network's
}

void PageSession::stop_retrying()
{
    m_context.timers.cancel(m_retry.timer);
    m_retry = {};
}

void PageSession::network_back()
{
    retry_now();
}

void PageSession::brought_forward()
{
    if (m_retry.url_text.empty() || m_retry.loading)
        return;
    auto* window = m_context.app.window(m_label);
    if (window && window->is_visible().value_or(false))
        retry_now();
}

void PageSession::timer_fired(PageTimer purpose)
{
    switch (purpose) {
    case PageTimer::LoadTimeout:
        m_load.timer = 0;
        load_timed_out();
        return;
    case PageTimer::Retry:
        m_retry.timer = 0;
        retry_now();
        return;
    }
}

void PageSession::end(shell::Window& window)
{
    m_hang = Hang::None;
    m_context.timers.cancel(m_load.timer);
    stop_retrying();
    refuse_waiting_requests(window);
}

void PageSession::refuse_waiting_requests(shell::Window& window)
{
    for (auto const& question : std::exchange(m_questions, {}))
        window.settle_permission(question.request_id, false);
}

}  // namespace uvo::core
