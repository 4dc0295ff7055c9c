#pragma once

// The system opener: hands a URL to the desktop's handler for its scheme
// through GIO (g_app_info_launch_default_for_uri), which inside a sandbox goes
// through the desktop portal; a file goes the same way as its file: address.
// A file shown in its folder: the file manager's
// org.freedesktop.FileManager1.ShowItems on the session bus, else the folder
// opened with whatever handles folders. The launch context comes from the display, so
// that the started program receives a startup notification and may take the
// focus. The outcome is returned; the callers discard it.

#include <filesystem>
#include <string>

#include <gio/gio.h>

#include <uvo/linux/glib_ptr.h>
#include <uvo/shell/app.h>

namespace uvo::linux_backend {

// The context every program Uvo starts is launched in: the display's, with
// its timestamp, and an environment without the drawing switches this
// process set for itself (render_path.h). Null without a display.
[[nodiscard]] GObjectPtr<GAppLaunchContext> launch_context();

class GioSystemOpener final : public shell::SystemOpener {
public:
    [[nodiscard]] Result<> open_url(std::string const& url_text) override;
    [[nodiscard]] Result<> open_file(std::filesystem::path const& file) override;
    [[nodiscard]] Result<> show_in_folder(std::filesystem::path const& file) override;
};

}  // namespace uvo::linux_backend
