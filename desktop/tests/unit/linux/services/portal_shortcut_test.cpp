// The portal's global shortcut against a stand-in portal on a private
// session bus: the registration answers through its callback from the main
// loop, never before register_shortcut has returned, and the portal's
// Activated and Deactivated signals become presses and releases.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shortcut_backends.h"

namespace uvo::linux_backend {
namespace {

constexpr char const* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr char const* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr char const* kSessionPath = "/org/freedesktop/portal/desktop/session/1_1/uvo_session";

// The portal, on a thread and a connection of its own: it answers each
// request at once and sends the Response right after, with `bind_response`
// for BindShortcuts and, when it succeeds, the shortcut with `bind_trigger`
// as its key (an empty one: the desktop assigned none). Its Activated and
// Deactivated signals are broadcast, so they reach only a client whose
// match rule the bus already has; with `press_on_bind` it also sends
// Activated right after BindShortcuts' Response, as a key held down while
// the binding is made would.
class StandInPortal {
public:
    StandInPortal(std::string address, guint32 bind_response, std::string bind_trigger = "Alt+Space", bool press_on_bind = false)
        : m_address(std::move(address))
        , m_bind_response(bind_response)
        , m_bind_trigger(std::move(bind_trigger))
        , m_press_on_bind(press_on_bind)
        , m_thread([this] { run(); })
    {
        while (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandInPortal()
    {
        g_main_context_invoke(m_context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, m_loop);
        m_thread.join();
    }

    // Emits Activated or Deactivated for the bound shortcut.
    void emit(char const* signal)
    {
        struct Emit {
            StandInPortal* self;
            char const* signal;
        };
        auto* emit = new Emit { this, signal };
        g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, [](gpointer data) {
            auto* e = static_cast<Emit*>(data);
            e->self->broadcast(e->signal);
            return G_SOURCE_REMOVE;
        }, emit, [](gpointer data) { delete static_cast<Emit*>(data); });
    }

    std::atomic<int> binds { 0 };

private:
    void broadcast(char const* signal)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, kPortalPath, "org.freedesktop.portal.GlobalShortcuts", signal,
            g_variant_new("(osta{sv})", kSessionPath, "toggle", guint64 { 0 }, nullptr), nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

    void run()
    {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_bus = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        static GDBusInterfaceVTable const vtable { &StandInPortal::on_call, &StandInPortal::on_get, nullptr, {} };
        g_dbus_connection_register_object(m_bus, kPortalPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        m_ready = true;
        g_main_loop_run(m_loop);
        g_object_unref(m_bus);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static GVariant* on_get(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GError**, gpointer)
    {
        return g_variant_new_uint32(1);
    }

    static void on_call(GDBusConnection* bus, gchar const* sender, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StandInPortal*>(data);
        GVariant* options = nullptr;
        if (g_strcmp0(method, "CreateSession") == 0) {
            g_variant_get(parameters, "(@a{sv})", &options);
        } else {
            g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", nullptr, nullptr, nullptr, &options);
            ++self->binds;
        }
        gchar const* token = "";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string sender_part = sender + 1;
        for (char& c : sender_part) {
            if (c == '.')
                c = '_';
        }
        std::string const request = std::string(kPortalPath) + "/request/" + sender_part + "/" + token;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));

        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        guint32 response = 0;
        if (g_strcmp0(method, "CreateSession") == 0)
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(kSessionPath));
        else
            response = self->m_bind_response;
        if (g_strcmp0(method, "BindShortcuts") == 0 && response == 0) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("Afficher ou masquer Uvo"));
            g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(self->m_bind_trigger.c_str()));
            GVariantBuilder shortcuts;
            g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
            g_variant_builder_add(&shortcuts, "(sa{sv})", "toggle", &properties);
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&shortcuts));
        }
        g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
            g_variant_new("(ua{sv})", response, &results), nullptr);
        g_variant_unref(options);
        if (self->m_press_on_bind && g_strcmp0(method, "BindShortcuts") == 0)
            self->broadcast("Activated");
    }

    std::string m_address;
    guint32 m_bind_response;
    std::string m_bind_trigger;
    bool m_press_on_bind;
    std::atomic<bool> m_ready { false };
    GMainContext* m_context {};
    GMainLoop* m_loop {};
    GDBusConnection* m_bus {};
    std::thread m_thread;
};

struct RecordingEvents final : shell::Events {
    std::vector<shell::ShortcutState> states;

    void on_shortcut(shell::Shortcut, shell::ShortcutState state) override { states.push_back(state); }

    // Nothing else reaches a shortcut service's listener.
    void on_ready() override { }
    shell::CloseResponse on_window_event(shell::Window&, shell::WindowEvent const&) override { return shell::CloseResponse::Proceed; }
    void on_window_destroyed(shell::Window&) override { }
    void on_forwarded_launch(shell::ForwardedLaunch const&) override { }
    void on_link(std::string_view) override { }
    void on_menu_item(std::string_view) override { }
    void on_quit_request() override { }
    shell::NavigationVerdict on_navigation_query(shell::Window&, std::string_view) override { return {}; }
    bool on_navigation(shell::Window&, std::string_view) override { return false; }
    shell::Window* on_new_window(shell::Window&, shell::NewWindowRequest const&) override { return nullptr; }
    shell::PopupGeometry on_popup_ready(shell::Window&, shell::PopupAsked const&) override { return {}; }
    void on_load_progress(shell::Window&, shell::LoadProgress, std::string_view) override { }
    void on_load_finished(shell::Window&, std::string_view) override { }
    shell::LoadFailedAnswer on_load_failed(shell::Window&, std::string_view, shell::LoadError const&) override { return {}; }
    shell::WebProcessAnswer on_web_process_gone(shell::Window&, std::string_view, shell::WebProcessEnd) override { return {}; }
    void on_page_responsiveness(shell::Window&, bool) override { }
    shell::ReplacedPageAnswer on_refused_load_replaced_page(shell::Window&, shell::ReplacedPage const&) override { return {}; }
    shell::PageCommand on_window_input(shell::Window&, shell::WindowInput const&) override { return shell::PageCommand::PassOn; }
    void on_page_title(shell::Window&, std::string_view) override { }
    void on_page_close(shell::Window&) override { }
    shell::FindStep on_find_bar(shell::Window&, shell::FindBarEvent const&) override { return {}; }
    shell::PermissionReply on_permission_request(shell::Window&, shell::PermissionRequest const&) override { return shell::PermissionReply::Deny; }
    void on_permission_answer(shell::Window&, shell::PermissionAnswer) override { }
    std::vector<std::pair<std::string, bool>> on_notification_permissions() override { return {}; }
    std::optional<shell::PermissionState> on_permission_query(shell::Window&, std::string_view, std::string_view) override { return std::nullopt; }
    bool on_download_started(shell::DownloadStart const&) override { return false; }
    std::optional<std::filesystem::path> on_download_destination(std::uint64_t, std::string_view, shell::DownloadPlaces const&) override { return std::nullopt; }
    void on_download_ended(std::uint64_t, shell::DownloadEnd) override { }
    void on_page_notification(shell::Window&, shell::PageNotification const&) override { }
    void on_page_notification_closed(shell::Window&, std::uint64_t) override { }
    void on_notification_action(std::uint32_t, std::string_view) override { }
    void on_notification_closed(std::uint32_t) override { }
    void on_network_changed(bool) override { }
    void on_timer(shell::TimerId) override { }
    void on_exit() override { }
};

// Runs this thread's main context until `done` or the time is up.
template<typename Done>
bool iterate_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

constexpr shell::Shortcut kAltSpace { shell::modifiers({ shell::Modifier::Alt }), shell::Key::Space };

class PortalShortcut : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
    }
    void TearDown() override
    {
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }
    [[nodiscard]] std::string address() const { return g_test_dbus_get_bus_address(m_bus); }

private:
    GTestDBus* m_bus {};
};

TEST_F(PortalShortcut, AnswersFromTheLoopThenDeliversPressesAndReleases)
{
    StandInPortal portal(address(), 0);
    RecordingEvents events;
    {
        auto service = make_portal_shortcut_service("app.uvo.desktop", events);
        std::optional<Result<>> outcome;
        service->register_shortcut(kAltSpace, [&](Result<> registered) { outcome = std::move(registered); });
        EXPECT_FALSE(outcome) << "the answer comes from the main loop, not while register_shortcut waits";
        ASSERT_TRUE(iterate_until([&] { return outcome.has_value(); }));
        ASSERT_TRUE(*outcome) << outcome->error().message;
        EXPECT_EQ(portal.binds.load(), 1);

        portal.emit("Activated");
        portal.emit("Deactivated");
        ASSERT_TRUE(iterate_until([&] { return events.states.size() == 2; }));
        EXPECT_EQ(events.states, (std::vector { shell::ShortcutState::Pressed, shell::ShortcutState::Released }));

        std::optional<Result<>> again;
        service->register_shortcut(kAltSpace, [&](Result<> registered) { again = std::move(registered); });
        ASSERT_TRUE(again && !*again) << "one shortcut per service";
    }
}

TEST_F(PortalShortcut, APressSentWithTheBindingsAnswerIsDelivered)
{
    // The bus routes the press as soon as the portal sends it, before the
    // service has read the answer on its loop.
    StandInPortal portal(address(), 0, "Alt+Space", true);
    RecordingEvents events;
    auto service = make_portal_shortcut_service("app.uvo.desktop", events);
    std::optional<Result<>> outcome;
    service->register_shortcut(kAltSpace, [&](Result<> registered) { outcome = std::move(registered); });
    ASSERT_TRUE(iterate_until([&] { return outcome.has_value() && !events.states.empty(); }));
    ASSERT_TRUE(*outcome) << outcome->error().message;
    EXPECT_EQ(events.states, std::vector { shell::ShortcutState::Pressed });
}

TEST_F(PortalShortcut, ARefusalIsTheRegistrationsError)
{
    StandInPortal portal(address(), 1);
    RecordingEvents events;
    auto service = make_portal_shortcut_service("app.uvo.desktop", events);
    std::optional<Result<>> outcome;
    service->register_shortcut(kAltSpace, [&](Result<> registered) { outcome = std::move(registered); });
    ASSERT_TRUE(iterate_until([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    EXPECT_NE(outcome->error().message.find("annulé par l'utilisateur"), std::string::npos) << outcome->error().message;
    portal.emit("Activated");
    (void)iterate_until([] { return false; }, std::chrono::milliseconds(300)); // time for a wrongly delivered press
    EXPECT_TRUE(events.states.empty()) << "a refused shortcut delivers nothing";
}

TEST_F(PortalShortcut, ABindingWithoutAKeyIsAnErrorYetAKeyAssignedLaterWorks)
{
    StandInPortal portal(address(), 0, "");
    RecordingEvents events;
    auto service = make_portal_shortcut_service("app.uvo.desktop", events);
    std::optional<Result<>> outcome;
    service->register_shortcut(kAltSpace, [&](Result<> registered) { outcome = std::move(registered); });
    ASSERT_TRUE(iterate_until([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome) << "a shortcut the desktop gave no key is not claimed";
    EXPECT_NE(outcome->error().message.find("aucune touche"), std::string::npos) << outcome->error().message;
    // The user then picks a key in the desktop's settings: its first press
    // comes through.
    portal.emit("Activated");
    ASSERT_TRUE(iterate_until([&] { return !events.states.empty(); }));
    EXPECT_EQ(events.states, std::vector { shell::ShortcutState::Pressed });
}

}  // namespace
}  // namespace uvo::linux_backend
