#include "app_icons.h"

#include <array>
#include <cstddef>
#include <span>

#include <gtk/gtk.h>

#include "embedded.h"

namespace uvo::linux_backend {

namespace {

GObjectPtr<GdkPixbuf> decode_png(std::span<unsigned char const> png)
{
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return {};
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr)) {
        (void)gdk_pixbuf_loader_close(loader.get(), nullptr); // the loader is dropped either way
        return {};
    }
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr))
        return {};
    return GObjectPtr<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

AppIcons AppIcons::decode()
{
    std::array<std::span<unsigned char const>, 7> const pngs { {
        { embedded::icon_16, embedded::icon_16_size },
        { embedded::icon_24, embedded::icon_24_size },
        { embedded::icon_32, embedded::icon_32_size },
        { embedded::icon_48, embedded::icon_48_size },
        { embedded::icon_64, embedded::icon_64_size },
        { embedded::icon_128, embedded::icon_128_size },
        { embedded::icon_256, embedded::icon_256_size },
    } };
    AppIcons icons;
    for (auto png : pngs) {
        if (auto pixbuf = decode_png(png))
            icons.m_icons.push_back(std::move(pixbuf));
    }
    return icons;
}

GdkPixbuf* AppIcons::at_least(int size) const
{
    for (auto const& icon : m_icons) {
        if (gdk_pixbuf_get_width(icon.get()) >= size)
            return icon.get();
    }
    return m_icons.empty() ? nullptr : m_icons.back().get();
}

void AppIcons::install_as_default_window_icon() const
{
    GList* list = nullptr;
    for (auto const& icon : m_icons)
        list = g_list_append(list, icon.get());
    gtk_window_set_default_icon_list(list);  // takes its own references
    g_list_free(list);
}

}  // namespace uvo::linux_backend
