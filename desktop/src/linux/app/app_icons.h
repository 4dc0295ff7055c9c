#pragma once

// The application icon carried in the backend: PNGs of 16 to 256 pixels,
// decoded once into pixbufs. They become GTK's default window icon, and the
// tray takes one of them as its image.

#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <uvo/linux/glib_ptr.h>

namespace uvo::linux_backend {

class AppIcons {
public:
    // Decodes every embedded size; a size that fails to decode is left out
    // (none at all: no icon, and the application runs without one).
    [[nodiscard]] static AppIcons decode();

    [[nodiscard]] bool empty() const { return m_icons.empty(); }
    [[nodiscard]] std::size_t count() const { return m_icons.size(); }

    // The smallest icon at least `size` pixels wide, else the largest; null
    // when there is none. Borrowed: valid as long as this object.
    [[nodiscard]] GdkPixbuf* at_least(int size) const;

    // gtk_window_set_default_icon_list with every size.
    void install_as_default_window_icon() const;

    // Writes every size as <data_home>/icons/hicolor/<n>x<n>/apps/<name>.png
    // where it is missing or different, so that the desktop entries' "Icon="
    // name shows the application icon. Failures are dropped: the entries then
    // show the desktop's generic icon.
    static void install_in_icon_theme(std::filesystem::path const& data_home, std::string const& name);

private:
    std::vector<GObjectPtr<GdkPixbuf>> m_icons;  // increasing size
};

}  // namespace uvo::linux_backend
