#pragma once

// The two global shortcut mechanisms behind make_shortcut_service.

#include <memory>
#include <string>

#include <gdk/gdk.h>

#include <uvo/linux/services.h>

namespace uvo::linux_backend {

[[nodiscard]] std::unique_ptr<shell::ShortcutService> make_x11_shortcut_service(GdkDisplay* display, shell::Events& events);
[[nodiscard]] std::unique_ptr<shell::ShortcutService> make_portal_shortcut_service(std::string identifier, shell::Events& events);

}  // namespace uvo::linux_backend
