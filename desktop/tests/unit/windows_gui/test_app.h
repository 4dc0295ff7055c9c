#pragma once

// The Win32 GUI (real windows, tray, hotkeys, monitors) inside a small
// application handle whose other services are in memory, and a recording
// double of the web view: Wine has no WebView2 Runtime. What the double
// stands for is WebView2 alone; every Win32 object is real.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <uvo/core/app.h>
#include <uvo/core/main_window.h>
#include <uvo/base/config.h>
#include <uvo/shell/app.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

#include "gui.h"

namespace uvo::windows_backend::testing {

struct WebViewLog {
    std::vector<std::string> navigations;
    std::vector<DWORD> navigation_threads;  // the thread of each navigation
    std::vector<std::string> scripts;
    bool visible { true };
    RECT bounds {};
    int focus_requests { 0 };
    WebViewSettings settings;  // as the last window gave them
};

class RecordingWebView final : public WebView {
public:
    explicit RecordingWebView(std::shared_ptr<WebViewLog> log)
        : m_log(std::move(log))
    {
    }
    void set_bounds(RECT const& bounds) override { m_log->bounds = bounds; }
    void set_visible(bool visible) override { m_log->visible = visible; }
    void take_focus() override { ++m_log->focus_requests; }
    void parent_moved() override { }
    Result<> navigate(std::string const& url_text) override
    {
        m_log->navigations.push_back(url_text);
        m_log->navigation_threads.push_back(::GetCurrentThreadId());
        return {};
    }
    Result<> eval(std::string_view script) override
    {
        m_log->scripts.emplace_back(script);
        return {};
    }

private:
    std::shared_ptr<WebViewLog> m_log;
};

inline WebViewFactory recording_factory(std::shared_ptr<WebViewLog> log)
{
    return [log](HWND, WebViewSettings settings) -> Result<std::unique_ptr<WebView>> {
        log->settings = std::move(settings);
        return std::make_unique<RecordingWebView>(log);
    };
}

class MemoryLoginItem final : public shell::LoginItemService {
public:
    bool registered { false };
    Result<bool> is_registered() override { return registered; }
    Result<> register_item() override
    {
        registered = true;
        return {};
    }
    Result<> unregister_item() override
    {
        registered = false;
        return {};
    }
};

class RecordingOpener final : public shell::SystemOpener {
public:
    std::vector<std::string> opened;
    Result<> open_url(std::string const& url_text) override
    {
        opened.push_back(url_text);
        return {};
    }
    Result<> open_file(std::filesystem::path const&) override { return fail("pas de fichier dans ces tests"); }
    Result<> show_in_folder(std::filesystem::path const&) override { return fail("pas de fichier dans ces tests"); }
};

class NoNotifications final : public shell::NotificationService {
public:
    Result<> notify(shell::Notification const&) override { return fail("pas de notifications dans ces tests"); }
    void withdraw(std::uint32_t) override { }
};

class NoSchemes final : public shell::UrlSchemeService {
public:
    Result<> register_schemes() override { return {}; }
};

// The application handle of the tests: the real core::Application hears
// every event of the real Win32 GUI; the registry-free services are in memory.
class TestApp final : public shell::App {
public:
    // The geometry file is `config_folder`/.window-state.json.
    explicit TestApp(std::filesystem::path config_folder, std::optional<WebViewFactory> factory = std::nullopt,
        std::vector<std::string> args = { "uvo.exe" })
        : web(std::make_shared<WebViewLog>())
        , m_config_folder(std::move(config_folder))
    {
        m_config.identity.product_name = "Uvo";
        m_config.identity.version = "0.1.0";
        m_config.identity.identifier = "app.uvo.desktop";
        m_config.app_url_text = "https://uvo.example";
        m_config.schemes = { "uvo" };
        auto created = core::Application::create(*this, m_config, std::move(args));
        if (created)
            application = std::move(*created);
        application->load_window_state();
        gui = std::make_unique<Win32Gui>(*application, GuiSettings { nullptr, {}, factory ? *factory : recording_factory(web) });
    }

    std::shared_ptr<WebViewLog> web;
    std::unique_ptr<core::Application> application;
    std::unique_ptr<Win32Gui> gui;
    MemoryLoginItem login;
    RecordingOpener opener_service;
    NoSchemes schemes;
    NoNotifications notification_service;
    std::optional<int> exit_status;

    shell::Window* window(std::string_view label) override { return gui->window(label); }
    Result<shell::Window*> create_window(shell::WindowSpec spec) override { return gui->create_window(std::move(spec)); }
    bool makes_secondary_windows() const override { return false; }
    bool engine_carries_out(shell::PageCommand command) const override
    {
        return command == shell::PageCommand::Find || command == shell::PageCommand::Print;
    }
    std::vector<shell::Monitor> monitors() override { return gui->monitors(); }
    void exit(int status) override { exit_status = status; }
    std::filesystem::path config_folder() const override { return m_config_folder; }
    std::filesystem::path data_folder() const override { return m_config_folder; }
    shell::NotificationService& notifications() override { return notification_service; }
    // The tests fire no timer of the application's.
    shell::TimerId start_timer(std::chrono::milliseconds) override { return ++m_last_timer; }
    void cancel_timer(shell::TimerId) override { }
    shell::TrayService& tray() override { return gui->tray(); }
    shell::ShortcutService& shortcuts() override { return gui->shortcuts(); }
    shell::LoginItemService& login_item() override { return login; }
    shell::UrlSchemeService& url_schemes() override { return schemes; }
    shell::SystemOpener& opener() override { return opener_service; }

    Win32WebWindow* main() { return gui->window("main"); }
    // The main window as the set-up step builds it.
    Result<> build_main(bool visible)
    {
        auto opened = application->open_main_window(visible);
        if (!opened)
            return std::unexpected(opened.error());
        return {};
    }

private:
    std::filesystem::path m_config_folder;
    shell::TimerId m_last_timer { 0 };
    StaticConfig m_config {};
};

// A fresh folder under the test's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs the thread's pending messages (posted ones included) without waiting.
void pump_messages();

}  // namespace uvo::windows_backend::testing
