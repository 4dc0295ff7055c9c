#pragma once

// The desktop notifications the application shows, and what each one's
// actions lead to: a page's notification ("Ouvrir" is a click on it) goes
// back to its window's page, a download's opens the file or shows it in its
// folder. The core numbers them; the desktop's service shows them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <uvo/shell/app.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

namespace uvo::core {

// A page's notification: its window and the page's own id for it.
struct PageNotificationRef {
    std::string window_label;
    std::uint64_t page_notification_id {};
};

class DesktopNotifications {
public:
    explicit DesktopNotifications(shell::App& app)
        : m_app(app)
    {
    }

    // Shows the notification of a page of `window`, its click leading back
    // to the page; one the desktop cannot show is over at once, as a
    // dismissed one, and its page hears so.
    void show_page_notification(shell::Window& window, shell::PageNotification const& notification);
    // The page closed its notification: the desktop's goes too.
    void page_notification_closed(shell::Window const& window, std::uint64_t page_notification_id);
    // A download finished as `file`: "Ouvrir" and "Afficher dans le dossier".
    void download_finished(std::filesystem::path const& file);
    // A download of `name` failed (no action).
    void download_failed(std::string_view name);

    // The user activated an action: a download's is carried out here; a
    // page's click is returned, for the application to bring the window
    // forward and tell the page. None for a notification with no page.
    [[nodiscard]] std::optional<PageNotificationRef> action(std::uint32_t id, std::string_view key);
    // The desktop's notification is gone; a page's is closed in its page.
    void closed(std::uint32_t id);

private:
    struct Shown {
        PageNotificationRef page;    // a page's: its window and id
        std::filesystem::path file;  // a download's: the file
    };
    // Shows a notification (and keeps what its actions need); false when
    // the desktop's service refused it.
    [[nodiscard]] bool notify(shell::Notification notification, Shown shown);

    shell::App& m_app;
    std::map<std::uint32_t, Shown> m_shown;
    std::uint32_t m_last { 0 };
};

}  // namespace uvo::core
