// The global shortcut on Wayland, where no client may grab keys: the desktop
// portal's org.freedesktop.portal.GlobalShortcuts on the session bus.
//
// Claiming: the application id is registered first through
// org.freedesktop.host.portal.Registry where the portal has it (newer portals
// refuse an unsandboxed caller without one); then CreateSession, then
// BindShortcuts with one shortcut whose preferred trigger is "ALT+space". Both
// calls answer through a Request object's Response signal, which the service
// hears on the main loop: the window keeps working while the desktop asks the
// user. The outcome goes to the registration's callback once: success after
// BindShortcuts' answer when it gives the shortcut a key, or an error for a
// portal without the interface, a refusal, no answer within 30 s, or an
// answer without a key (the desktop leaves the choice to the user, or the
// key is taken); in that last case the session is kept, so that a key
// assigned later in the desktop's settings still reaches the application.
//
// Events: the session's Activated and Deactivated signals for the shortcut,
// received on the main loop, are the press and the release, each reported
// as it comes (an Activated again while the keys are down is the core's to
// count as none). They are
// subscribed to before BindShortcuts is sent: the bus then has the match
// rule before the portal hears of the binding, so that a portal that
// broadcasts its signals (rather than sending them to the session's owner)
// cannot press the key in the moment between the answer and the
// subscription.

#include <functional>
#include <string>
#include <utility>

#include <gio/gio.h>

#include <uvo/linux/glib_callback.h>
#include <uvo/linux/glib_ptr.h>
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
        if (m_timeout)
            g_source_remove(m_timeout);
        if (m_bus && m_response)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_response);
        unsubscribe();
    }

    void register_shortcut(shell::Shortcut shortcut, shell::ShortcutRegistered done) override
    {
        if (m_done || !m_session.empty()) {
            done(fail("un raccourci global est déjà réservé"));
            return;
        }
        if (shortcut.key != shell::Key::Space || shortcut.modifiers != static_cast<std::uint8_t>(shell::Modifier::Alt)) {
            done(fail("seul Alt+Espace est pris en charge par le portail"));
            return;
        }
        m_shortcut = shortcut;
        m_done = std::move(done);

        GError* error = nullptr;
        m_bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!m_bus) {
            finish(std::unexpected(Error::from_gerror("bus de session injoignable", error)));
            return;
        }
        if (!offers_global_shortcuts()) {
            finish(fail("le portail du bureau n'offre pas les raccourcis globaux"));
            return;
        }

        // Unknown to older portals; the calls below then go without an id.
        (void)call("org.freedesktop.host.portal.Registry", "Register", g_variant_new("(sa{sv})", m_identifier.c_str(), nullptr));

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("uvo_session"));
        // KDE Plasma 5.27's portal takes the shortcuts, with their preferred
        // keys, when the session is made, and BindShortcuts only opens its
        // settings; other portals ignore the option.
        g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant());
        request("CreateSession", "uvo_create", &options, [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); },
            [this](Result<VariantPtr> created) { on_session_created(std::move(created)); });
    }

private:
    void on_session_created(Result<VariantPtr> created)
    {
        if (!created) {
            finish(std::unexpected(created.error()));
            return;
        }
        // A string in older portals, an object path in newer ones.
        VariantPtr session { g_variant_lookup_value(created->get(), "session_handle", nullptr) };
        if (!session || !(g_variant_is_of_type(session.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
            finish(fail("le portail n'a pas ouvert de session de raccourcis"));
            return;
        }
        m_session = g_variant_get_string(session.get(), nullptr);
        subscribe("Activated", shell::ShortcutState::Pressed);
        subscribe("Deactivated", shell::ShortcutState::Released);

        GVariant* shortcuts = shortcuts_variant();
        GVariantBuilder bind_options;
        g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
        std::string const session_path = m_session;
        request("BindShortcuts", "uvo_bind", &bind_options,
            [&](GVariantBuilder* o) { return g_variant_new("(o@a(sa{sv})sa{sv})", session_path.c_str(), shortcuts, "", o); },
            [this](Result<VariantPtr> bound) {
                if (!bound) {
                    finish(std::unexpected(bound.error()));
                    return;
                }
                if (!has_trigger(bound->get())) {
                    // The session stays: a key the user assigns later, in
                    // the settings the desktop opened for it, still works.
                    auto done = std::exchange(m_done, nullptr);
                    if (done)
                        done(fail("le bureau ne lui a attribué aucune touche (elle se choisit dans ses réglages de raccourcis)"));
                    return;
                }
                finish({});
            });
    }

    // The registration's outcome, once.
    void finish(Result<> outcome)
    {
        if (!outcome) {
            m_session.clear();
            unsubscribe();
        }
        auto done = std::exchange(m_done, nullptr);
        if (done)
            done(std::move(outcome));
    }

    // The one shortcut, a floating a(sa{sv}).
    static GVariant* shortcuts_variant()
    {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("Afficher ou masquer Uvo"));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string("ALT+space"));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &properties);
        return g_variant_builder_end(&shortcuts);
    }

    // Whether BindShortcuts' results give the shortcut a key: a desktop
    // that leaves the choice to the user (KDE Plasma opens its shortcut
    // settings) or finds the key taken answers with none.
    static bool has_trigger(GVariant* results)
    {
        VariantPtr shortcuts { g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) };
        if (!shortcuts)
            return false;
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts.get());
        gchar const* id = nullptr;
        GVariant* properties = nullptr;
        bool found = false;
        while (!found && g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
            VariantPtr owned { properties };
            if (g_strcmp0(id, kShortcutId) != 0)
                continue;
            gchar const* trigger = nullptr;
            found = g_variant_lookup(owned.get(), "trigger_description", "&s", &trigger) && trigger != nullptr && *trigger != '\0';
        }
        return found;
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
            return std::unexpected(Error::from_gerror(std::string("appel ") + method + " du portail refusé", error));
        return VariantPtr { reply };
    }

    using Then = std::function<void(Result<VariantPtr>)>;

    // Calls a portal method that answers through a Request object; `then`
    // gets the response's results from the main loop, or the error.
    template<typename Build>
    void request(char const* method, char const* token, GVariantBuilder* options, Build build, Then then)
    {
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token));
        // The request's path is known before the call, so that the answer cannot be missed.
        std::string sender = g_dbus_connection_get_unique_name(m_bus.get()) + 1;
        for (char& c : sender) {
            if (c == '.')
                c = '_';
        }
        std::string const path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        m_method = method;
        m_then = std::move(then);
        m_response = g_dbus_connection_signal_subscribe(m_bus.get(), kPortalName, "org.freedesktop.portal.Request", "Response",
            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, glib_callback<&PortalShortcuts::on_response>, this, nullptr);
        auto reply = call(kShortcutsInterface, method, build(options));
        if (!reply) {
            answer(std::unexpected(reply.error()));
            return;
        }
        m_timeout = g_timeout_add_seconds(kResponseTimeoutSeconds, glib_callback<&PortalShortcuts::on_timeout>, this);
    }

    // Ends the pending request with its answer.
    void answer(Result<VariantPtr> results)
    {
        if (m_response) {
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_response);
            m_response = 0;
        }
        if (m_timeout) {
            g_source_remove(m_timeout);
            m_timeout = 0;
        }
        auto then = std::exchange(m_then, nullptr);
        if (then)
            then(std::move(results));
    }

    void on_response(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters)
    {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        guint32 response = 2;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        VariantPtr owned { results };
        if (response != 0) {
            answer(fail("le portail a refusé " + m_method + (response == 1 ? " (annulé par l'utilisateur)" : "")));
            return;
        }
        answer(std::move(owned));
    }

    gboolean on_timeout()
    {
        m_timeout = 0;
        answer(fail("le portail n'a pas répondu à " + m_method));
        return G_SOURCE_REMOVE;
    }

    void subscribe(char const* signal, shell::ShortcutState state)
    {
        auto* binding = new Binding { this, state };
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(m_bus.get(), kPortalName, kShortcutsInterface, signal, kPortalPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, glib_callback<&Binding::on_signal>, binding, [](gpointer b) { delete static_cast<Binding*>(b); }));
    }

    void unsubscribe()
    {
        for (guint id : std::exchange(m_subscriptions, {}))
            g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
    }

    struct Binding {
        PortalShortcuts* self;
        shell::ShortcutState state;

        void on_signal(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters) const
        {
            gchar const* session = nullptr;
            gchar const* id = nullptr;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
                return;
            g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
            if (self->m_session != session || g_strcmp0(id, kShortcutId) != 0)
                return;
            self->m_events.on_shortcut(self->m_shortcut, state);
        }
    };

    std::string m_identifier;
    shell::Events& m_events;
    shell::Shortcut m_shortcut {};
    GObjectPtr<GDBusConnection> m_bus;
    std::string m_session;
    std::vector<guint> m_subscriptions;
    shell::ShortcutRegistered m_done;  // set while a registration is under way
    std::string m_method;              // of the pending request
    Then m_then;
    guint m_response { 0 };
    guint m_timeout { 0 };
};

}  // namespace

std::unique_ptr<shell::ShortcutService> make_portal_shortcut_service(std::string identifier, shell::Events& events)
{
    return std::make_unique<PortalShortcuts>(std::move(identifier), events);
}

}  // namespace uvo::linux_backend
