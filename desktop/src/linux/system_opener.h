#pragma once

// The system opener: hands a URL to the desktop's handler for its scheme
// through GIO (g_app_info_launch_default_for_uri), which inside a sandbox goes
// through the desktop portal. The launch context comes from the display, so
// that the started program receives a startup notification and may take the
// focus. The outcome is returned; the callers discard it.

#include <string>

#include <gio/gio.h>

#include <uvo/linux/glib_ptr.h>
#include <uvo/shell/shell.h>

namespace uvo::linux_backend {

// The context every program Uvo starts is launched in: the display's, with
// its timestamp, and an environment without the drawing switches this
// process set for itself (render_path.h). Null without a display.
[[nodiscard]] GObjectPtr<GAppLaunchContext> launch_context();

class GioSystemOpener final : public shell::SystemOpener {
public:
    [[nodiscard]] Result<> open_url(std::string const& url_text) override;
};

}  // namespace uvo::linux_backend
