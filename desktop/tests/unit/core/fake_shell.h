#pragma once

// A recording fake of the shell interfaces. Every call lands in one ordered
// log ("main.show", "tray.create", "opener.open https://…"), so that tests can
// assert order rules and "nothing happened" rules. Any operation can be made
// to fail by naming it in `failing` of its object.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/core/app.h>
#include <uvo/shell/app.h>
#include <uvo/shell/backend.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

namespace uvo::testing {

struct CallLog {
    std::vector<std::string> calls;

    void add(std::string call) { calls.push_back(std::move(call)); }
    void clear() { calls.clear(); }

    // The calls since the last clear that start with `prefix`, in order.
    [[nodiscard]] std::vector<std::string> starting_with(std::string_view prefix) const
    {
        std::vector<std::string> found;
        for (auto const& call : calls) {
            if (call.starts_with(prefix))
                found.push_back(call);
        }
        return found;
    }
};

// Fails an operation when its name is in the set; logs it either way.
class Recorder {
public:
    Recorder(CallLog& log, std::string prefix)
        : m_log(log)
        , m_prefix(std::move(prefix))
    {
    }

    std::set<std::string> failing;

protected:
    [[nodiscard]] bool record(std::string_view operation, std::string_view argument = {})
    {
        std::string call = m_prefix + "." + std::string(operation);
        if (!argument.empty())
            call += " " + std::string(argument);
        m_log.add(std::move(call));
        return !failing.contains(std::string(operation));
    }
    [[nodiscard]] std::unexpected<Error> refused(std::string_view operation) const
    {
        return fail(std::string(operation) + " refusé");
    }

private:
    CallLog& m_log;
    std::string m_prefix;
};

class FakeWindow final : public shell::Window, public Recorder {
public:
    FakeWindow(CallLog& log, std::string label)
        : Recorder(log, label)
        , m_label(std::move(label))
    {
    }

    bool visible { true };
    bool focused { false };
    bool maximized { false };
    bool minimized { false };
    bool fullscreen { false };
    bool decorated { true };
    shell::Size size { 800, 600 };
    shell::Position position { 10, 20 };
    // The work area it reports (none: the toolkit cannot tell), and the
    // initial and minimum inner size the core gave it.
    std::optional<shell::Size> room;
    std::optional<shell::Size> initial_size;
    std::optional<shell::Size> minimum_size;
    double zoom_level { 1.0 };
    std::string title;  // the title bar, as the core last set it
    std::vector<std::string> scripts;
    std::vector<std::string> navigations;
    // The permission bar: the question on it, if any, and the requests
    // settled, in order ("7=granted").
    std::optional<std::string> question;
    std::optional<shell::PermissionQuestion> bar;  // the whole of the last question asked
    // What the engine does when end_hung_page ends the page (a backend that
    // ends the process reports it gone).
    std::function<void()> on_end_hung_page;
    std::vector<std::string> settled;
    std::vector<std::uint64_t> clicked_notifications;
    std::vector<std::uint64_t> closed_notifications;
    // Called with the event a real window would report after a geometry
    // change, synchronously, as a toolkit may do during the call.
    std::function<void(shell::WindowEvent const&)> emit;

    std::string const& label() const override { return m_label; }

    Result<> unminimize() override { return act("unminimize", [&] { minimized = false; }); }
    Result<> show() override { return act("show", [&] { visible = true; }); }
    Result<> set_focus(shell::ActivationToken const& activation) override
    {
        return act("set_focus", [&] { focused = true; }, activation.text);
    }
    Result<> hide() override { return act("hide", [&] { visible = false; focused = false; }); }
    Result<bool> is_visible() override { return query("is_visible", visible); }
    Result<bool> is_focused() override { return query("is_focused", focused); }
    Result<> eval(std::string_view script) override
    {
        if (!record("eval", script))
            return refused("eval");
        scripts.emplace_back(script);
        return {};
    }
    Result<> navigate(url::Url const& target) override
    {
        if (!record("navigate", target.href()))
            return refused("navigate");
        navigations.push_back(target.href());
        return {};
    }
    void stop_load() override { (void)record("stop_load"); } // cannot fail
    Result<> set_title(std::string_view text) override { return act("set_title", [&] { title = text; }, text); }
    // Recorded; the test ends the window (FakeApp::destroy_window) as a
    // toolkit would once it is gone.
    void close() override { (void)record("close"); }

    Result<shell::Size> inner_size() override { return query("inner_size", size); }
    Result<shell::Position> outer_position() override { return query("outer_position", position); }
    Result<bool> is_maximized() override { return query("is_maximized", maximized); }
    Result<bool> is_minimized() override { return query("is_minimized", minimized); }
    Result<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
    Result<bool> is_decorated() override { return query("is_decorated", decorated); }
    Result<> set_decorations(bool on) override { return act("set_decorations", [&] { decorated = on; }, on ? "true" : "false"); }
    Result<> set_outer_position(shell::Position to) override
    {
        return act("set_outer_position", [&] {
            position = to;
            if (emit)
                emit({ shell::WindowEventKind::Moved, {}, to });
        }, std::to_string(to.x) + "," + std::to_string(to.y));
    }
    Result<> set_inner_size(shell::Size to) override
    {
        return act("set_inner_size", [&] {
            size = to;
            if (emit)
                emit({ shell::WindowEventKind::Resized, to, {} });
        }, std::to_string(to.width) + "x" + std::to_string(to.height));
    }
    Result<> maximize() override { return act("maximize", [&] { maximized = true; }); }
    Result<> set_fullscreen(bool on) override { return act("set_fullscreen", [&] { fullscreen = on; }, on ? "true" : "false"); }
    std::optional<shell::Size> work_area() override
    {
        (void)record("work_area"); // cannot fail
        return room;
    }
    Result<> set_initial_size(shell::Size inner, shell::Size minimum) override
    {
        return act("set_initial_size", [&] {
            initial_size = inner;
            minimum_size = minimum;
        }, text(inner) + " " + text(minimum));
    }
    Result<double> zoom() override { return query("zoom", zoom_level); }
    Result<> set_zoom(double level) override { return act("set_zoom", [&] { zoom_level = level; }, std::to_string(level)); }
    Result<> ask_permission(shell::PermissionQuestion const& asked) override
    {
        return act("ask_permission", [&] {
            question = asked.text;
            bar = asked;
        }, asked.text);
    }
    void end_permission_question() override
    {
        (void)record("end_permission_question"); // cannot fail
        question.reset();
    }
    void end_hung_page() override
    {
        (void)record("end_hung_page"); // cannot fail
        if (on_end_hung_page)
            on_end_hung_page();
    }
    void settle_permission(std::uint64_t request_id, bool granted) override
    {
        auto const entry = std::to_string(request_id) + (granted ? "=granted" : "=denied");
        (void)record("settle_permission", entry); // cannot fail
        settled.push_back(entry);
    }
    void page_notification_clicked(std::uint64_t notification_id) override
    {
        (void)record("page_notification_clicked", std::to_string(notification_id)); // cannot fail
        clicked_notifications.push_back(notification_id);
    }
    void close_page_notification(std::uint64_t notification_id) override
    {
        (void)record("close_page_notification", std::to_string(notification_id)); // cannot fail
        closed_notifications.push_back(notification_id);
    }

private:
    static std::string text(shell::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }
    template<typename Change>
    Result<> act(std::string_view operation, Change change, std::string_view argument = {})
    {
        if (!record(operation, argument))
            return refused(operation);
        change();
        return {};
    }
    template<typename T>
    Result<T> query(std::string_view operation, T value)
    {
        if (!record(operation))
            return refused(operation);
        return value;
    }

    std::string m_label;
};

class FakeTray final : public shell::TrayService, public Recorder {
public:
    explicit FakeTray(CallLog& log)
        : Recorder(log, "tray")
    {
    }

    std::optional<shell::TraySpec> spec;
    std::map<std::string, bool, std::less<>> marks;

    Result<> create(shell::TraySpec const& tray_spec) override
    {
        if (!record("create"))
            return refused("create");
        spec = tray_spec;
        return {};
    }
    Result<> set_checked(std::string_view entry_id, bool checked) override
    {
        if (!record("set_checked", std::string(entry_id) + (checked ? "=true" : "=false")))
            return refused("set_checked");
        marks[std::string(entry_id)] = checked;
        return {};
    }
};

class FakeShortcuts final : public shell::ShortcutService, public Recorder {
public:
    explicit FakeShortcuts(CallLog& log)
        : Recorder(log, "shortcuts")
    {
    }

    std::vector<shell::Shortcut> registered;
    // When set, the outcome waits in `pending` until a test answers, as the
    // portal's does while the desktop asks the user.
    bool answer_later { false };
    std::vector<std::function<void()>> pending;

    void register_shortcut(shell::Shortcut shortcut, shell::ShortcutRegistered done) override
    {
        bool const accepted = record("register");
        auto answer = [this, accepted, shortcut, done = std::move(done)] {
            if (!accepted) {
                done(fail("combinaison déjà prise"));
                return;
            }
            registered.push_back(shortcut);
            done({});
        };
        if (answer_later)
            pending.push_back(std::move(answer));
        else
            answer();
    }
};

class FakeLoginItem final : public shell::LoginItemService, public Recorder {
public:
    explicit FakeLoginItem(CallLog& log)
        : Recorder(log, "login")
    {
    }

    bool registered { false };

    Result<bool> is_registered() override
    {
        if (!record("is_registered"))
            return refused("is_registered");
        return registered;
    }
    Result<> register_item() override
    {
        if (!record("register"))
            return refused("register");
        registered = true;
        return {};
    }
    Result<> unregister_item() override
    {
        if (!record("unregister"))
            return refused("unregister");
        registered = false;
        return {};
    }
};

class FakeUrlSchemes final : public shell::UrlSchemeService, public Recorder {
public:
    explicit FakeUrlSchemes(CallLog& log)
        : Recorder(log, "schemes")
    {
    }

    Result<> register_schemes() override
    {
        if (!record("register"))
            return refused("register");
        return {};
    }
};

class FakeOpener final : public shell::SystemOpener, public Recorder {
public:
    explicit FakeOpener(CallLog& log)
        : Recorder(log, "opener")
    {
    }

    Result<> open_url(std::string const& url_text) override
    {
        if (!record("open", url_text))
            return refused("open");
        return {};
    }
    Result<> open_file(std::filesystem::path const& file) override
    {
        if (!record("open_file", file.string()))
            return refused("open_file");
        return {};
    }
    Result<> show_in_folder(std::filesystem::path const& file) override
    {
        if (!record("show_in_folder", file.string()))
            return refused("show_in_folder");
        return {};
    }
};

class FakeNotifications final : public shell::NotificationService, public Recorder {
public:
    explicit FakeNotifications(CallLog& log)
        : Recorder(log, "notifications")
    {
    }

    std::map<std::uint32_t, shell::Notification> shown;

    Result<> notify(shell::Notification const& notification) override
    {
        if (!record("notify", notification.summary))
            return refused("notify");
        shown[notification.id] = notification;
        return {};
    }
    void withdraw(std::uint32_t id) override
    {
        (void)record("withdraw", std::to_string(id)); // cannot fail
        shown.erase(id);
    }
};

class FakeApp final : public shell::App, public Recorder {
public:
    explicit FakeApp(std::vector<std::string> command_line = { "/usr/bin/uvo" }, std::string app_url_text = "https://uvo.example")
        : Recorder(log, "app")
        , m_args(std::move(command_line))
        , m_app_url_text(std::move(app_url_text))
        , tray_service(log)
        , shortcut_service(log)
        , login_service(log)
        , scheme_service(log)
        , opener_service(log)
        , notification_service(log)
    {
        m_config.identity.product_name = "Uvo";
        m_config.identity.version = "0.1.0";
        m_config.identity.identifier = "app.uvo.desktop";
        m_config.app_url_text = m_app_url_text;
        m_config.schemes = { "uvo" };
    }

    CallLog log;
    // config_folder() and data_folder(); by default ones that no one can
    // create, root included.
    std::filesystem::path folder { "/proc/uvo-test-config" };
    std::filesystem::path data { "/proc/uvo-test-data" };
    // Timers started and not yet fired or cancelled, by id, with their delay.
    std::map<shell::TimerId, std::chrono::milliseconds> timers;
    shell::TimerId last_timer { 0 };
    // When each of them is due, on the clock below.
    std::map<shell::TimerId, std::chrono::steady_clock::time_point> timer_due;
    // Set by FakeBackend::attach: created windows are reported, as a backend does.
    shell::Events* events { nullptr };
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
    std::optional<shell::WindowSpec> last_spec;
    std::vector<shell::Monitor> monitor_list { { { 0, 0 }, { 1920, 1080 } } };
    // The work area every window it makes reports (none: the toolkit cannot tell).
    std::optional<shell::Size> work_area;
    std::optional<int> exit_status;
    // What makes_secondary_windows() says.
    bool secondary_windows { true };
    // The commands engine_carries_out() names.
    std::set<shell::PageCommand> engine_commands;
    // The clock the application reads (make_application); it moves only when
    // a test moves it.
    std::chrono::steady_clock::time_point now { std::chrono::hours(1) };

private:
    std::vector<std::string> m_args;
    std::string m_app_url_text;
    StaticConfig m_config {};

public:
    FakeTray tray_service;
    FakeShortcuts shortcut_service;
    FakeLoginItem login_service;
    FakeUrlSchemes scheme_service;
    FakeOpener opener_service;
    FakeNotifications notification_service;

    // Fires the one pending timer through the events, as the loop would;
    // false when none is pending.
    bool fire_timer()
    {
        if (timers.empty() || !events)
            return false;
        auto const id = timers.begin()->first;
        timers.erase(timers.begin());
        timer_due.erase(id);
        events->on_timer(id);
        return true;
    }

    // Moves the clock on by `time`, firing through the events, in the order
    // they fall due, the timers that fall due meanwhile, as the loop would.
    void pass(std::chrono::milliseconds time)
    {
        auto const until = now + time;
        while (events) {
            auto next = std::min_element(timer_due.begin(), timer_due.end(), [](auto const& a, auto const& b) { return a.second < b.second; });
            if (next == timer_due.end() || next->second > until)
                break;
            auto const id = next->first;
            now = next->second;
            timer_due.erase(next);
            timers.erase(id);
            events->on_timer(id);
        }
        now = until;
    }

    // Adds a window directly, as if created earlier.
    FakeWindow& add_window(std::string label)
    {
        auto window = std::make_unique<FakeWindow>(log, label);
        auto& ref = *window;
        windows[label] = std::move(window);
        return ref;
    }
    FakeWindow* main_window() { return find("main"); }
    FakeWindow* find(std::string_view label)
    {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second.get();
    }

    shell::Window* window(std::string_view label) override { return find(label); }
    // Made hidden, as a backend makes them.
    Result<shell::Window*> create_window(shell::WindowSpec spec) override
    {
        if (!record("create_window", spec.label))
            return fail("moteur web introuvable");
        if (find(spec.label))
            return fail("une fenêtre " + spec.label + " existe déjà");
        auto& created = add_window(spec.label);
        created.visible = false;
        created.room = work_area;
        last_spec = std::move(spec);
        return &created;
    }
    // The window's end as a backend reports it; the window goes with it.
    void destroy_window(std::string_view label)
    {
        auto found = windows.find(label);
        if (found == windows.end())
            return;
        if (events)
            events->on_window_destroyed(*found->second);
        windows.erase(found);
    }
    bool makes_secondary_windows() const override { return secondary_windows; }
    bool engine_carries_out(shell::PageCommand command) const override { return engine_commands.contains(command); }
    std::vector<shell::Monitor> monitors() override
    {
        (void)record("monitors"); // the list itself cannot fail
        return monitor_list;
    }
    void exit(int status) override
    {
        (void)record("exit", std::to_string(status)); // exiting cannot fail
        exit_status = status;
    }
    std::vector<std::string> const& args() const { return m_args; }
    StaticConfig const& config() const { return m_config; }
    std::filesystem::path config_folder() const override { return folder; }
    std::filesystem::path data_folder() const override { return data; }
    shell::NotificationService& notifications() override { return notification_service; }
    shell::TimerId start_timer(std::chrono::milliseconds delay) override
    {
        (void)record("start_timer", std::to_string(delay.count()) + "ms"); // cannot fail
        timers[++last_timer] = delay;
        timer_due[last_timer] = now + delay;
        return last_timer;
    }
    void cancel_timer(shell::TimerId timer) override
    {
        (void)record("cancel_timer", std::to_string(timer)); // cannot fail
        timers.erase(timer);
        timer_due.erase(timer);
    }
    shell::TrayService& tray() override { return tray_service; }
    shell::ShortcutService& shortcuts() override { return shortcut_service; }
    shell::LoginItemService& login_item() override { return login_service; }
    shell::UrlSchemeService& url_schemes() override { return scheme_service; }
    shell::SystemOpener& opener() override { return opener_service; }
};

// The application over a fake shell, built from the fake's configuration and
// command line; null when the app address does not serve.
inline std::unique_ptr<core::Application> make_application(FakeApp& app)
{
    auto created = core::Application::create(app, app.config(), app.args(), [&app] { return app.now; });
    return created ? std::move(*created) : nullptr;
}

// A backend whose services are the fake app's and whose event loop runs
// `loop` after on_ready, then returns the exit status (-1 without exit).
class FakeBackend final : public shell::Backend, public Recorder {
public:
    explicit FakeBackend(FakeApp& app)
        : Recorder(app.log, "backend")
        , m_app(app)
    {
    }

    std::function<void(shell::Events&)> loop;
    shell::Events* events { nullptr };

    shell::App& app() override { return m_app; }
    void attach(shell::Events& attached) override
    {
        events = &attached;
        m_app.events = &attached;
    }
    Result<> start_instance_guard() override { return started("start_instance_guard"); }
    Result<> start_url_schemes(std::vector<std::string> const& schemes) override
    {
        std::string list;
        for (auto const& scheme : schemes)
            list += (list.empty() ? "" : ",") + scheme;
        return started("start_url_schemes", list);
    }
    Result<> start_opener() override { return started("start_opener"); }
    Result<> start_login_item(std::vector<std::string> const& args) override
    {
        std::string list;
        for (auto const& arg : args)
            list += (list.empty() ? "" : " ") + arg;
        return started("start_login_item", list);
    }
    Result<> start_shortcuts() override { return started("start_shortcuts"); }
    Result<> start_tray() override { return started("start_tray"); }
    int run_loop() override
    {
        (void)record("run_loop"); // the loop itself cannot fail
        events->on_ready();
        if (loop)
            loop(*events);
        return m_app.exit_status.value_or(-1);
    }

private:
    Result<> started(std::string_view service, std::string_view argument = {})
    {
        if (!record(service, argument))
            return fail(std::string(service) + " impossible");
        return {};
    }

    FakeApp& m_app;
};

}  // namespace uvo::testing
