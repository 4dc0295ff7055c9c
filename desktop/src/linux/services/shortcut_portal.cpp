// The global shortcut on Wayland, where no client may grab keys: the desktop
// portal's org.freedesktop.portal.GlobalShortcuts on the session bus.
//
// Claiming: the application id is registered first through
// org.freedesktop.host.portal.Registry where the portal has it (newer portals
// refuse an unsandboxed caller without one); then CreateSession, then
// BindShortcuts with one shortcut whose preferred trigger is "ALT+space". Both
// calls answer through a Request object's Response signal; the service waits
// for each answer on a private main context, a bounded time (the portal may
// ask the user first). A portal without the interface, a refusal or no answer
// in time is returned as an error.
//
// Events: the session's Activated and Deactivated signals for the shortcut,
// received on the main loop, are the press and the release.

#include <string>

#include <gio/gio.h>

#include "key_file.h"
#include "shortcut_backends.h"

namespace uvo::linux_backend {

namespace {

constexpr char const* kPortalName = "org.freedesktop.portal.Desktop";
constexpr char const* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr char const* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr char const* kShortcutId = "toggle";
constexpr gint kCallTimeoutMs = 5000;
constexpr guint kResponseTimeoutSeconds = 30;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

class PortalShortcuts final : public shell::ShortcutService {
public:
    PortalShortcuts(std::string identifier, shell::Events& events)
        : m_identifier(std::move(identifier))
        , m_events(events)
    {
    }

    ~PortalShortcuts() override
    {
        if (m_bus) {
            for (guint id : m_subscriptions)
                g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
        }
    }

    void register_shortcut(shell::Shortcut shortcut, shell::ShortcutRegistered done) override
    {
        done(bind(shortcut));
    }

private:
    Result<> bind(shell::Shortcut shortcut)
    {
        if (!m_session.empty())
            return fail("un raccourci global est déjà réservé");
        if (shortcut.key != shell::Key::Space || shortcut.modifiers != static_cast<std::uint8_t>(shell::Modifier::Alt))
            return fail("seul Alt+Espace est pris en charge par le portail");
        m_shortcut = shortcut;

        GError* error = nullptr;
        m_bus = GObjectPtr<GDBusConnection> { g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) };
        if (!m_bus)
            return std::unexpected(error_from_gerror("bus de session injoignable", error));

        if (!offers_global_shortcuts())
            return fail("le portail du bureau n'offre pas les raccourcis globaux");

        // Unknown to older portals; the calls below then go without an id.
        (void)call("org.freedesktop.host.portal.Registry", "Register", g_variant_new("(sa{sv})", m_identifier.c_str(), nullptr));

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("uvo_session"));
        auto created = request("CreateSession", "uvo_create", &options, [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); });
        if (!created)
            return std::unexpected(created.error());
        // A string in older portals, an object path in newer ones.
        VariantPtr session { g_variant_lookup_value(created->get(), "session_handle", nullptr) };
        if (!session || !(g_variant_is_of_type(session.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH)))
            return fail("le portail n'a pas ouvert de session de raccourcis");
        m_session = g_variant_get_string(session.get(), nullptr);

        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("Afficher ou masquer Uvo"));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string("ALT+space"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &properties);
        GVariantBuilder bind_options;
        g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
        std::string const session_path = m_session;
        auto bound = request("BindShortcuts", "uvo_bind", &bind_options, [&](GVariantBuilder* o) {
            return g_variant_new("(oa(sa{sv})sa{sv})", session_path.c_str(), &shortcuts, "", o);
        });
        if (!bound)
            return std::unexpected(bound.error());

        subscribe("Activated", shell::ShortcutState::Pressed);
        subscribe("Deactivated", shell::ShortcutState::Released);
        return {};
    }

    bool offers_global_shortcuts()
    {
        auto reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kShortcutsInterface, "version"));
        return reply.has_value();
    }

    Result<VariantPtr> call(char const* interface, char const* method, GVariant* parameters)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus.get(), kPortalName, kPortalPath, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (reply == nullptr)
            return std::unexpected(error_from_gerror(std::string("appel ") + method + " du portail refusé", error));
        return VariantPtr { reply };
    }

    // Calls a portal method that answers through a Request object and waits
    // for its Response; returns the response's results.
    template<typename Build>
    Result<VariantPtr> request(char const* method, char const* token, GVariantBuilder* options, Build build)
    {
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token));
        // The request's path is known before the call, so that the answer cannot be missed.
        std::string sender = g_dbus_connection_get_unique_name(m_bus.get()) + 1;
        for (char& c : sender) {
            if (c == '.')
                c = '_';
        }
        std::string const path = std::string(kPortalPath) + "/request/" + sender + "/" + token;

        struct Wait {
            bool done {};
            guint32 response { 2 };
            VariantPtr results;
        } wait;
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        guint const subscription = g_dbus_connection_signal_subscribe(m_bus.get(), kPortalName, "org.freedesktop.portal.Request", "Response",
            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &w->response, &results);
                w->results = VariantPtr { results };
                w->done = true;
            },
            &wait, nullptr);

        auto reply = call(kShortcutsInterface, method, build(options));
        bool timed_out = false;
        if (reply) {
            GSource* timeout = g_timeout_source_new_seconds(kResponseTimeoutSeconds);
            g_source_set_callback(timeout, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out, nullptr);
            g_source_attach(timeout, context);
            while (!wait.done && !timed_out)
                g_main_context_iteration(context, TRUE);
            g_source_destroy(timeout);
            g_source_unref(timeout);
        }
        g_dbus_connection_signal_unsubscribe(m_bus.get(), subscription);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);

        if (!reply)
            return std::unexpected(reply.error());
        if (!wait.done)
            return fail(std::string("le portail n'a pas répondu à ") + method);
        if (wait.response != 0)
            return fail(std::string("le portail a refusé ") + method + (wait.response == 1 ? " (annulé par l'utilisateur)" : ""));
        return std::move(wait.results);
    }

    void subscribe(char const* signal, shell::ShortcutState state)
    {
        auto* binding = new Binding { this, state };
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(m_bus.get(), kPortalName, kShortcutsInterface, signal, kPortalPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_signal, binding, [](gpointer b) { delete static_cast<Binding*>(b); }));
    }

    struct Binding {
        PortalShortcuts* self;
        shell::ShortcutState state;
    };

    static void on_signal(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data)
    {
        auto const* binding = static_cast<Binding const*>(data);
        gchar const* session = nullptr;
        gchar const* id = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
            return;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (binding->self->m_session != session || g_strcmp0(id, kShortcutId) != 0)
            return;
        try {
            binding->self->m_events.on_shortcut(binding->self->m_shortcut, binding->state);
        } catch (...) {
            // Nothing may cross back into GLib; the event is lost.
        }
    }

    std::string m_identifier;
    shell::Events& m_events;
    shell::Shortcut m_shortcut {};
    GObjectPtr<GDBusConnection> m_bus;
    std::string m_session;
    std::vector<guint> m_subscriptions;
};

}  // namespace

std::unique_ptr<shell::ShortcutService> make_portal_shortcut_service(std::string identifier, shell::Events& events)
{
    return std::make_unique<PortalShortcuts>(std::move(identifier), events);
}

}  // namespace uvo::linux_backend
