// The tray icon: a StatusNotifierItem exported by libayatana-appindicator,
// with the id "uvo", the title "Uvo" (the library offers no tooltip of its
// own) and a GtkMenu that the library exports as com.canonical.dbusmenu. A
// tray host opens that menu on a left or a right click; the library answers
// no activation of its own. Where no host runs, the library falls back to an
// X11 status icon with the same menu; on any other display (Wayland) there is
// no such tray, and the item stays without that fallback, which would only
// fail there (GtkStatusIcon needs an X11 screen).
//
// The image: the library takes icon names or paths, so the default window
// icon is saved as a PNG file in a private folder of the runtime directory
// (mode 0700, removed when the service ends) and named by its path.
//
// Accelerators: each entry's key and modifiers (Primary is Control here)
// become a GTK accelerator of an accelerator group, which the exported menu
// shows as the item's shortcut; the group belongs to no window, so nothing
// binds them.
//
// Clicks on the icon: the tray host opens the exported menu on a left and a
// right click alike (the library offers no way to change that), which is
// what the tray's spec says of either button.
//
// Menu items: each item's "activate" calls the menu handler with the item's id.
// Setting a check item's mark from code blocks that handler meanwhile, so the
// application hears only the user's clicks.

#include <string>
#include <unordered_map>
#include <vector>

#include <glib/gstdio.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <uvo/linux/glib_callback.h>
#include <uvo/linux/glib_ptr.h>
#include <uvo/linux/services.h>


namespace uvo::linux_backend {

Result<GtkAccelerator> gtk_accelerator(shell::Shortcut accelerator)
{
    unsigned modifiers = 0;
    auto const has = [&](shell::Modifier m) { return (accelerator.modifiers & static_cast<std::uint8_t>(m)) != 0; };
    if (has(shell::Modifier::Alt))
        modifiers |= GDK_MOD1_MASK;
    if (has(shell::Modifier::Control) || has(shell::Modifier::Primary))
        modifiers |= GDK_CONTROL_MASK;
    if (has(shell::Modifier::Shift))
        modifiers |= GDK_SHIFT_MASK;
    if (has(shell::Modifier::Super))
        modifiers |= GDK_SUPER_MASK;
    if (accelerator.key == shell::Key::Space)
        return GtkAccelerator { GDK_KEY_space, modifiers };
    if (accelerator.key >= shell::Key::A && accelerator.key <= shell::Key::Z) {
        auto const offset = static_cast<unsigned>(accelerator.key) - static_cast<unsigned>(shell::Key::A);
        return GtkAccelerator { GDK_KEY_a + offset, modifiers };
    }
    return fail("touche de raccourci sans équivalent GTK");
}

namespace {

// An AppIndicator that never makes the GtkStatusIcon fallback.
struct NoFallbackIndicator {
    AppIndicator parent;
};
struct NoFallbackIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(NoFallbackIndicator, uvo_no_fallback_indicator, APP_INDICATOR_TYPE)

void uvo_no_fallback_indicator_class_init(NoFallbackIndicatorClass* klass)
{
    klass->parent_class.fallback = nullptr;
    klass->parent_class.unfallback = nullptr;
}

void uvo_no_fallback_indicator_init(NoFallbackIndicator*) { }

AppIndicator* new_indicator(std::string const& id, std::string const& icon_path)
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || GDK_IS_X11_DISPLAY(display))
        return app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    return APP_INDICATOR(g_object_new(uvo_no_fallback_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
        "icon-name", icon_path.c_str(), nullptr));
}

struct Binding {
    shell::Events* events;
    std::string id;

    void on_activate(GtkMenuItem*) const { events->on_menu_item(id); }
};

class AppIndicatorTray final : public shell::TrayService {
public:
    AppIndicatorTray(GdkPixbuf* icon, shell::Events& events)
        : m_events(events)
    {
        if (icon != nullptr)
            m_icon = GObjectPtr<GdkPixbuf>::retain(icon);
    }

    ~AppIndicatorTray() override
    {
        m_indicator.reset();
        if (m_menu != nullptr) {
            gtk_widget_destroy(m_menu);
            g_object_unref(m_menu);
        }
        if (!m_icon_file.empty()) {
            (void)g_unlink(m_icon_file.c_str());  // a stale file in a private folder harms no one
            (void)g_rmdir(m_icon_file.parent_path().c_str());
        }
    }

    Result<> create(shell::TraySpec const& spec) override
    {
        if (m_indicator)
            return fail("icône de notification déjà créée");

        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        m_menu = menu;
        m_accel_group = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
        gtk_menu_set_accel_group(GTK_MENU(menu), m_accel_group.get());
        for (auto const& entry : spec.menu) {
            auto item = make_item(entry);
            if (!item)
                return std::unexpected(item.error());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), *item);
        }
        gtk_widget_show_all(menu);

        std::string const icon_path = save_icon();
        m_indicator = GObjectPtr<AppIndicator>::adopt(new_indicator(spec.id, icon_path));
        if (!m_indicator)
            return fail("création de l'icône de notification impossible");
        app_indicator_set_title(m_indicator.get(), spec.tooltip.c_str());
        if (!icon_path.empty())
            app_indicator_set_icon_full(m_indicator.get(), icon_path.c_str(), spec.tooltip.c_str());
        app_indicator_set_menu(m_indicator.get(), GTK_MENU(menu));
        app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    Result<> set_checked(std::string_view entry_id, bool checked) override
    {
        auto const found = m_checks.find(std::string(entry_id));
        if (found == m_checks.end())
            return fail("pas de case à cocher « " + std::string(entry_id) + " » dans le menu");
        auto const [item, signal] = found->second;
        g_signal_handler_block(item, signal);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
        g_signal_handler_unblock(item, signal);
        return {};
    }

private:
    Result<GtkWidget*> make_item(shell::MenuEntry const& entry)
    {
        if (entry.kind == shell::MenuEntryKind::Separator)
            return gtk_separator_menu_item_new();

        bool const check = entry.kind == shell::MenuEntryKind::CheckItem;
        GtkWidget* item = check ? gtk_check_menu_item_new_with_label(entry.label.c_str()) : gtk_menu_item_new_with_label(entry.label.c_str());
        if (check)
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        if (entry.accelerator) {
            auto accelerator = gtk_accelerator(*entry.accelerator);
            if (!accelerator) {
                g_object_ref_sink(item);  // the floating item was never placed: drop it
                g_object_unref(item);
                return std::unexpected(accelerator.error());
            }
            // Through an accelerator group, which the exported menu reads the
            // shortcut from; the group is attached to no window, so the
            // combination is only shown, never bound.
            gtk_widget_add_accelerator(item, "activate", m_accel_group.get(), accelerator->key,
                static_cast<GdkModifierType>(accelerator->modifiers), GTK_ACCEL_VISIBLE);
        }

        auto& binding = m_bindings.emplace_back(std::make_unique<Binding>(Binding { &m_events, entry.id }));
        gulong const signal = g_signal_connect(item, "activate", G_CALLBACK(glib_callback<&Binding::on_activate>), binding.get());
        if (check)
            m_checks[entry.id] = { item, signal };
        return item;
    }

    // The icon as a PNG file in a private folder; empty when there is no
    // icon or it cannot be saved, and the item then goes without an image.
    std::string save_icon()
    {
        if (!m_icon)
            return {};
        g_autofree gchar* folder = g_build_filename(g_get_user_runtime_dir(), "uvo-tray-XXXXXX", nullptr);
        if (g_mkdtemp_full(folder, 0700) == nullptr)
            return {};
        std::filesystem::path const file = std::filesystem::path(folder) / "uvo.png";
        if (!gdk_pixbuf_save(m_icon.get(), file.c_str(), "png", nullptr, nullptr)) {
            (void)g_rmdir(folder);  // empty, private
            return {};
        }
        m_icon_file = file;
        return file.string();
    }

    GObjectPtr<GdkPixbuf> m_icon;
    GObjectPtr<AppIndicator> m_indicator;
    GtkWidget* m_menu {};
    GObjectPtr<GtkAccelGroup> m_accel_group;
    shell::Events& m_events;
    std::vector<std::unique_ptr<Binding>> m_bindings;
    std::unordered_map<std::string, std::pair<GtkWidget*, gulong>> m_checks;
    std::filesystem::path m_icon_file;
};

}  // namespace

std::unique_ptr<shell::TrayService> make_tray_service(GdkPixbuf* icon, shell::Events& events)
{
    return std::make_unique<AppIndicatorTray>(icon, events);
}

}  // namespace uvo::linux_backend
