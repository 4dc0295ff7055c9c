#pragma once

// A top-level GTK window whose whole content is one WebKitGTK web view.
//
// Geometry crosses the shell interface in physical pixels: GTK and GDK speak
// in logical (application) pixels, so every size and position is multiplied
// by the window's scale factor on the way out and divided on the way in.
// The inner size is the window's content size (gtk_window_get_size); the
// outer position is the top-left corner of the frame the window manager puts
// around it (gtk_window_get_position with the default north-west gravity).
//
// Events: delete-event becomes CloseRequested; configure and window-state
// events are coalesced into one idle check that reports Resized and Moved
// when the size or position really changed. The core's answer to a close
// request is obeyed.
//
// Navigation: WebKitGTK asks "decide-policy" for the navigations of every
// frame without saying which frame navigates; only the main frame's response
// and "load-failed" (top level only) know the top-level load. Each load is
// decided at the first stage that can tell, exactly once (navigation_stages.h
// has the rule, Events::on_navigation_query the core's verdict at each
// stage, Events::on_navigation the decision): a refused top-level load is
// ignored, so the window keeps its page and shows no error page, and web,
// mail and phone addresses go to the system opener once. Sub-frame loads
// are the page's own business. A navigation that the action cannot place
// and the core would not let stay is held: the web process extension
// cancels the main frame's request for it before anything is sent and says
// so, and the decision is carried out then (top_level_guard.h has the
// exchange); the later stages remain for what the extension did not stop.
// A redirect to data: or about: is refused by WebKit itself, which shows an
// empty document in the page's place: the window reports whether WebKit's
// back-forward cache kept the page (it did not when the page gave its place
// in the history to the load) and goes back to it or loads what
// Events::on_refused_load_replaced_page answers. When the web process dies
// (a redirect to file: kills it), the core says whether the page is loaded
// again at once or the window shows the page it gives.
// New-window requests: every one (window.open, target="_blank", Ctrl or
// Shift-click, "Open Link in New Window") goes to Events::on_new_window; a
// secondary window the core makes for it is handed to WebKit's "create"
// as the new view. WebKit's popup blocker stays on.
//
// Errors: the core names the failed top-level loads that show an error page
// and gives the page, shown here (error_page.h) for a failed load, a TLS
// failure, a load the core stopped for want of an answer (its failure
// reported as stopped) and a dead rendering process. A load's stages
// (started, redirected, committed, finished) reach Events::on_load_progress,
// those of the core's error page excepted; a load that ends with a page of
// its own (not the core's error page) is reported to
// Events::on_load_finished.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/shell/events.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

#include <uvo/linux/glib_ptr.h>

#include "engine/top_level_guard.h"

namespace uvo::linux_backend {

// A piece of a window's behaviour built beside it (keys, downloads,
// prompts); destroyed with the window, before its widgets.
class WindowAttachment {
public:
    virtual ~WindowAttachment() = default;
};

class PagePermissions;

class GtkWebWindow final : public shell::Window {
public:
    // Called once the GTK window is destroyed, after the core heard of it.
    using DestroyHandler = std::function<void(GtkWebWindow&)>;

    // Builds the window and its web view, hidden, without loading anything.
    [[nodiscard]] static Result<std::unique_ptr<GtkWebWindow>> create(shell::WindowSpec spec, WebKitWebContext* context, shell::Events& events, DestroyHandler on_destroyed);
    // A secondary window whose view is related to `opener` (same web
    // process, so window.opener works). WebKit loads its first page itself;
    // the window shows when the page is ready, takes the page's title and
    // goes when the page calls window.close().
    [[nodiscard]] static Result<std::unique_ptr<GtkWebWindow>> create_popup(shell::WindowSpec spec, WebKitWebView* opener, shell::Events& events, DestroyHandler on_destroyed);
    ~GtkWebWindow() override;

    [[nodiscard]] GtkWindow* gtk_window() const { return m_window.get(); }
    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }
    // The vertical box holding the web view; bars go above it.
    [[nodiscard]] GtkBox* content_box() const { return m_box; }
    void attach(std::unique_ptr<WindowAttachment> part) { m_parts.push_back(std::move(part)); }
    // The permission bar and the page's notifications, which the core's
    // requests below reach.
    void attach_permissions(std::unique_ptr<PagePermissions> permissions);
    [[nodiscard]] bool destroyed() const { return m_destroyed; }

    // shell::Window
    [[nodiscard]] std::string const& label() const override { return m_spec.label; }
    [[nodiscard]] Result<> unminimize() override;
    [[nodiscard]] Result<> show() override;
    [[nodiscard]] Result<> set_focus(shell::ActivationToken const& activation) override;
    [[nodiscard]] Result<> hide() override;
    [[nodiscard]] Result<bool> is_visible() override;
    [[nodiscard]] Result<bool> is_focused() override;
    [[nodiscard]] Result<> eval(std::string_view script) override;
    [[nodiscard]] Result<> navigate(url::Url const& url) override;
    void stop_load() override;
    [[nodiscard]] Result<> set_title(std::string_view title) override;
    void close() override;
    [[nodiscard]] Result<shell::Size> inner_size() override;
    [[nodiscard]] Result<shell::Position> outer_position() override;
    [[nodiscard]] Result<bool> is_maximized() override;
    [[nodiscard]] Result<bool> is_minimized() override;
    [[nodiscard]] Result<bool> is_fullscreen() override;
    [[nodiscard]] Result<bool> is_decorated() override;
    [[nodiscard]] Result<> set_decorations(bool decorated) override;
    [[nodiscard]] Result<> set_outer_position(shell::Position position) override;
    [[nodiscard]] Result<> set_inner_size(shell::Size size) override;
    [[nodiscard]] Result<> maximize() override;
    [[nodiscard]] Result<> set_fullscreen(bool fullscreen) override;
    [[nodiscard]] std::optional<shell::Size> work_area() override;
    [[nodiscard]] Result<> set_initial_size(shell::Size inner, shell::Size minimum) override;
    [[nodiscard]] Result<double> zoom() override;
    [[nodiscard]] Result<> set_zoom(double level) override;
    [[nodiscard]] Result<> ask_permission(shell::PermissionQuestion const& question) override;
    void end_permission_question() override;
    void end_hung_page() override;
    void settle_permission(std::uint64_t request_id, bool granted) override;
    void page_notification_clicked(std::uint64_t notification_id) override;
    void close_page_notification(std::uint64_t notification_id) override;

private:
    GtkWebWindow(shell::WindowSpec spec, shell::Events& events, DestroyHandler on_destroyed);
    [[nodiscard]] static Result<std::unique_ptr<GtkWebWindow>> build(shell::WindowSpec spec, WebKitWebContext* context, WebKitWebView* related, shell::Events& events, DestroyHandler on_destroyed);

    [[nodiscard]] Result<> alive() const;
    [[nodiscard]] int scale() const;

    // The core's verdict on a top-level target given as text.
    [[nodiscard]] shell::NavigationVerdict verdict(char const* uri);
    // The core decides and carries out; true when the load may go on.
    bool decide(char const* uri);
    // True when a failed top-level load of `uri` (no refusal, no stop of
    // the user's) is the core's to show an error page for.
    [[nodiscard]] bool failure_shows_error_page(char const* uri);
    // Shows the core's page for a failed load; false when it gives none.
    bool show_load_error(char const* uri, shell::LoadError const& error);
    [[nodiscard]] shell::NewWindowRequest new_window_request(WebKitNavigationAction* action) const;
    // Signal and source handlers, each the toolkit's arguments but the user
    // data (glib_callback).
    gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent load_event, gchar* failing_uri, GError* error);
    gboolean on_tls_failed(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags flags);
    void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event);
    void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason);
    void on_responsiveness(GObject*, GParamSpec*);
    gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message);
    GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action);
    gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit);
    void on_open_link_in_new_window(GSimpleAction*, GVariant*);
    void on_ready_to_show(WebKitWebView*);
    void on_page_close(WebKitWebView*);
    void on_title(GObject*, GParamSpec*);
    gboolean on_delete(GtkWidget*, GdkEvent*);
    gboolean on_configure(GtkWidget*, GdkEvent*);
    gboolean on_window_state(GtkWidget*, GdkEventWindowState* event);
    void on_scale(GObject*, GParamSpec*);
    void on_destroy(GtkWidget*);
    gboolean on_geometry_idle();

    // A request for a new window; its view when the core made one.
    GtkWidget* on_new_window_request(shell::NewWindowRequest const& request);
    // A navigation only the main frame's load would refuse: the web process
    // extension is told to stop the main frame's request for it.
    void hold_top_level(char const* uri);
    // WebKit's empty document took the place of the page shown when the
    // load started: the core says what comes.
    void replace_page_before_load();
    void schedule_geometry_check();
    void check_geometry();

    shell::WindowSpec m_spec;
    shell::Events& m_events;
    DestroyHandler m_on_destroyed;
    GObjectPtr<GtkWindow> m_window;  // our own reference, beside GTK's toplevel one
    GtkBox* m_box { nullptr };          // owned by the window
    WebKitWebView* m_view { nullptr };  // owned by the box
    std::vector<std::unique_ptr<WindowAttachment>> m_parts;
    std::unique_ptr<PagePermissions> m_permissions;
    std::vector<ScopedSignal> m_signals;
    guint m_geometry_idle { 0 };
    GdkWindowState m_state {};
    std::optional<shell::Size> m_last_size;
    std::optional<shell::Position> m_last_position;
    std::string m_context_link;  // the link under the open context menu
    // WebKit's "finished" of a failed load, which is no page's.
    bool m_load_failed { false };
    HeldAddresses m_held;  // held back from the main frame, not yet decided
    GObjectPtr<WebKitBackForwardListItem> m_page_before_load;  // the page shown when the last load started
    std::string m_address_before_load;                          // its address then
    bool m_destroyed { false };
    // end_hung_page ended the web process: its end is reported as a death.
    bool m_ending_hung_page { false };
};

}  // namespace uvo::linux_backend
