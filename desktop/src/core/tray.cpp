#include <uvo/core/tray.h>

#include <uvo/core/main_window.h>
#include <uvo/core/shortcut.h>

namespace uvo::core {

shell::TraySpec tray_spec(bool login_item_registered)
{
    using shell::MenuEntry;
    using shell::MenuEntryKind;
    shell::TraySpec spec;
    spec.id = "uvo";
    spec.tooltip = "Uvo";
    spec.menu = {
        MenuEntry { MenuEntryKind::Item, std::string(kMenuOpen), "Ouvrir Uvo", false, kAltSpace },
        MenuEntry { MenuEntryKind::Separator, {}, {}, false, std::nullopt },
        MenuEntry { MenuEntryKind::CheckItem, std::string(kMenuLaunchAtLogin), "Lancer à l'ouverture de session", login_item_registered, std::nullopt },
        MenuEntry { MenuEntryKind::Separator, {}, {}, false, std::nullopt },
        MenuEntry { MenuEntryKind::Item, std::string(kMenuQuit), "Quitter Uvo", false, kPrimaryQ },
    };
    return spec;
}

Result<> build_tray(shell::App& app)
{
    // A failed query starts the item unchecked; a click then registers.
    bool const registered = app.login_item().is_registered().value_or(false);
    return app.tray().create(tray_spec(registered));
}

void handle_menu_event(shell::App& app, std::string_view entry_id)
{
    if (entry_id == kMenuOpen) {
        show_main_window(app, true);
    } else if (entry_id == kMenuQuit) {
        app.exit(0);
    } else if (entry_id == kMenuLaunchAtLogin) {
        auto& login_item = app.login_item();
        if (login_item.is_registered().value_or(false))
            (void)login_item.unregister_item(); // a refusal shows in the mark set below
        else
            (void)login_item.register_item(); // a refusal shows in the mark set below
        bool const now_registered = login_item.is_registered().value_or(false);
        (void)app.tray().set_checked(kMenuLaunchAtLogin, now_registered); // the mark may then show the menu's own toggle
    }
}

void sync_login_item_mark(shell::App& app)
{
    bool const registered = app.login_item().is_registered().value_or(false);
    (void)app.tray().set_checked(kMenuLaunchAtLogin, registered); // the mark then stays as it was
}

}  // namespace uvo::core
