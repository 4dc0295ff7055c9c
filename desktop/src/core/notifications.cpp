#include <uvo/core/notifications.h>

#include <algorithm>
#include <utility>

#include <uvo/core/downloads.h>

namespace uvo::core {

bool DesktopNotifications::notify(shell::Notification notification, Shown shown)
{
    notification.id = ++m_last;
    bool const acts = !notification.actions.empty();
    if (!m_app.notifications().notify(notification))
        return false; // a notification is a courtesy: the work it tells of is done
    if (acts)
        m_shown[notification.id] = std::move(shown);
    return true;
}

void DesktopNotifications::show_page_notification(shell::Window& window, shell::PageNotification const& notification)
{
    if (!notify({ 0, notification.title, notification.body, { { "default", std::string(kOpenFileActionLabel) } } },
            { { window.label(), notification.id }, {} }))
        window.close_page_notification(notification.id);
}

void DesktopNotifications::page_notification_closed(shell::Window const& window, std::uint64_t page_notification_id)
{
    auto found = std::find_if(m_shown.begin(), m_shown.end(), [&](auto const& entry) {
        return entry.second.page.window_label == window.label() && entry.second.page.page_notification_id == page_notification_id;
    });
    if (found == m_shown.end())
        return;
    m_app.notifications().withdraw(found->first);
    m_shown.erase(found);
}

void DesktopNotifications::download_finished(std::filesystem::path const& file)
{
    Shown shown;
    shown.file = file;
    (void)notify({ 0, download_finished_summary(file.filename().string()), file.parent_path().string(),
               {
                   { "default", std::string(kOpenFileActionLabel) },
                   { "open", std::string(kOpenFileActionLabel) },
                   { "show-in-folder", std::string(kShowInFolderActionLabel) },
               } },
        std::move(shown)); // the file is there without it
}

void DesktopNotifications::download_failed(std::string_view name)
{
    (void)notify({ 0, download_failed_summary(name), {}, {} }, Shown {}); // the download's end stands without it
}

std::optional<PageNotificationRef> DesktopNotifications::action(std::uint32_t id, std::string_view key)
{
    auto found = m_shown.find(id);
    if (found == m_shown.end())
        return std::nullopt;
    auto const shown = found->second;
    if (!shown.file.empty()) {
        if (key == "show-in-folder")
            (void)m_app.opener().show_in_folder(shown.file); // no file manager: nothing to show it in
        else
            (void)m_app.opener().open_file(shown.file); // no application for the type: nothing opens
        return std::nullopt;
    }
    return shown.page;
}

void DesktopNotifications::closed(std::uint32_t id)
{
    auto found = m_shown.find(id);
    if (found == m_shown.end())
        return;
    auto const shown = std::move(found->second);
    m_shown.erase(found);
    // A page's notification lives in its window until the page hears it closed.
    if (!shown.page.window_label.empty())
        if (auto* window = m_app.window(shown.page.window_label))
            window->close_page_notification(shown.page.page_notification_id);
}

}  // namespace uvo::core
