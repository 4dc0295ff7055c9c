#pragma once

// One window's page, as the core keeps it: everything the core knows of the
// page shown in one window and decides for it, from the window's making to
// its end. The application routes each event of a window's page to that
// window's session (app.h); what is the whole application's (the permission
// answers, the downloads, the notifications, the timers' owners) is in files
// of its own, which a session reaches through its Context.
//
// A session owns:
// - the window's policy: the main window's (navigation.h) or a secondary
//   window's (popups.h), and its home (the app's address, or about:blank);
// - the load time-out: a top-level load that has had no answer
//   kTopLevelLoadTimeout after it started, or after its last redirect, is
//   stopped when its failure would show the error page, and then fails as
//   timed out; any other goes on waiting. "The core stopped this load" is
//   kept here, and only here;
// - what a failed load is: a cancel is a failure only as the core's own
//   stop (above); a server's answer with an HTTP error status is the
//   server's page, which the window shows as a page that loaded;
// - the error page it answers a failed load or a dead page process with:
//   the backend shows it under an address of the window's, and reports its
//   navigation and load as any other; the session knows them for its own
//   (no policy, no time-out, no "the page loaded");
// - the crash guard and the replaced-page guard (page_errors.h);
// - the retry of a failed load of the app's page, in the main window only:
//   after 1 s, then after twice the last wait, at most 5 minutes; at once
//   when the system says the network is back or when the application brings
//   the window forward; never while a retry is loading; no more once a page
//   of the window has loaded. The error page's "Réessayer" and F5 work as
//   before, beside it;
// - the permission questions of the window's page, waiting in turn, one on
//   its bar at a time; the answers are the application's (PermissionPrompts);
// - the question of a page whose process stopped answering: once per hang,
//   however often the engine says it still hangs; on the bar in place of a
//   permission question, which comes back once it goes. "Attendre" (or
//   Escape) leaves the page to finish, with no more question until the page
//   has answered again; "Recharger" ends the hung page by the engine's
//   means (Window::end_hung_page); the page answering again takes the
//   question away;
// - a secondary window's title bar: its page's origin before the page's
//   own title (popups.h).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/core/page_errors.h>
#include <uvo/core/permission_prompts.h>
#include <uvo/core/timer_table.h>
#include <uvo/shell/app.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>
#include <uvo/url/url.h>

namespace uvo::core {

class PageSession {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // What a session reaches of the application; all of it outlives the
    // session.
    struct Context {
        shell::App& app;
        url::Url const& app_address;
        TimerTable& timers;
        PermissionPrompts& permissions;
        Clock const& now;
    };

    // The waits between retries of a failed load of the app's page.
    static constexpr std::chrono::milliseconds kFirstRetryDelay { 1000 };
    static constexpr std::chrono::milliseconds kLongestRetryDelay { 5 * 60 * 1000 };

    // The session of the window labelled `label` (the main window's policy
    // for "main", a secondary window's for any other).
    PageSession(Context context, std::string label);
    PageSession(PageSession const&) = delete;
    PageSession& operator=(PageSession const&) = delete;

    [[nodiscard]] std::string const& label() const { return m_label; }
    [[nodiscard]] bool is_main() const { return m_main; }

    // The window's page events (events.h), for this window.
    [[nodiscard]] shell::NavigationVerdict navigation_query(std::string_view url_text) const;
    [[nodiscard]] bool navigation(std::string_view url_text);
    // A new-window request of the page that opens no secondary window:
    // decided as a navigation of this window and, allowed, loaded in it.
    void new_window_here(shell::Window& window, url::Url const& target);
    void load_progress(shell::Window& window, shell::LoadProgress progress, std::string_view url_text);
    void load_finished();
    [[nodiscard]] shell::LoadFailedAnswer load_failed(shell::Window& window, std::string_view url_text, shell::LoadError const& error);
    // A secondary window's first page, which its engine loads itself.
    void first_page(std::string url_text);
    void page_title(shell::Window& window, std::string_view title);
    // The page asked to close its window (window.close()): a secondary
    // window closes, the main window stays.
    void page_close(shell::Window& window);
    // The crash guard decides; the error page shows under the page's
    // address, or the window's home when the engine names none.
    [[nodiscard]] shell::WebProcessAnswer web_process_gone(shell::Window& window, std::string_view url_text, shell::WebProcessEnd end);
    // The page's process stopped answering (as often as the engine says so
    // while it hangs), or answers again.
    void page_responsiveness(shell::Window& window, bool responsive);
    // The replaced-page guard decides: a kept page comes back.
    [[nodiscard]] shell::ReplacedPageAnswer refused_load_replaced_page(shell::ReplacedPage const& page);
    [[nodiscard]] shell::PermissionReply permission_request(shell::Window& window, shell::PermissionRequest const& request);
    void permission_answer(shell::Window& window, shell::PermissionAnswer answer);

    // The system says the network is back: a failed load is tried at once.
    void network_back();
    // The application brought the window forward: a failed load is tried at
    // once when the window shows.
    void brought_forward();
    // A timer of this session fired (TimerTable).
    void timer_fired(PageTimer purpose);
    // The window is gone: its timers are cancelled and the requests still
    // waiting for an answer are refused.
    void end(shell::Window& window);
    // The application quits: the requests still waiting are refused.
    void refuse_waiting_requests(shell::Window& window);

private:
    // A top-level load waiting for its first answer.
    struct LoadWatch {
        std::string url_text;      // where the load is
        shell::TimerId timer {};   // gives up on it; 0 when nothing waits
        bool stopped { false };    // the core stopped it: its cancel's report is a time-out
    };
    struct Retry {
        std::string url_text;  // the failed address; empty when none waits
        shell::TimerId timer {};
        bool loading { false };
        std::chrono::milliseconds next_delay { kFirstRetryDelay };
    };
    // The core's own error page, which the backend shows in place of the
    // window's page, under an address of the window's: its navigation and
    // load are the core's, not the page's ("this is the core's error page",
    // kept here alone).
    struct ErrorPage {
        enum class State : std::uint8_t {
            None,
            Asked,    // answered; its load has not started
            Loading,  // its load is the window's last, until the next starts
        } state { State::None };
        std::string href;  // the address it shows under, serialised
    };
    // A hang of the page's process, as the bar asks about it.
    enum class Hang : std::uint8_t {
        None,     // the page answers
        Asked,    // the question is on the bar
        Waiting,  // the user chose to wait: no more question in this hang
    };
    struct Question {
        std::uint64_t request_id {};
        std::vector<PermissionKind> kinds;
        std::string page_uri;
    };

    // What the window falls back to when its own page cannot be shown.
    [[nodiscard]] url::Url home() const;
    [[nodiscard]] shell::NavigationDecision decide(url::Url const& target) const;
    [[nodiscard]] bool wants_error_page(url::Url const& target) const;
    // Whether a navigation or a load to `target` is that of the error page
    // the core answered with and has not seen load yet.
    [[nodiscard]] bool is_error_page_asked(url::Url const& target) const;
    // The core answered with its error page, shown under `address`.
    void error_page_shown_under(url::Url const& address);
    void load_timed_out();
    // Sets a secondary window's title bar from its page's address and title.
    void show_page_origin(shell::Window& window);
    void ask_next_question(shell::Window& window);
    // The hang is over for the bar: what waits there comes back.
    void end_hang(shell::Window& window);
    void retry_after_failure(std::string_view url_text);
    void retry_now();
    void stop_retrying();

    Context m_context;
    std::string m_label;
    bool m_main;
    LoadWatch m_load;
    ErrorPage m_error_page;
    RendererCrashGuard m_crash_guard;
    ReplacedPageGuard m_replaced_page;
    Retry m_retry;
    std::deque<Question> m_questions;  // the front one is on the window's bar, but for a hang's question
    Hang m_hang { Hang::None };
    // What a secondary window's title bar is made of: its page's address as
    // last committed (or the core's error page shown under), and that
    // page's own title.
    std::string m_page_url;
    std::string m_page_title;
};

}  // namespace uvo::core
