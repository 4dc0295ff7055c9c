#include "app_icons.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include "embedded.h"

namespace uvo::linux_backend {

namespace {

struct EmbeddedPng {
    int size;
    std::span<unsigned char const> bytes;
};

std::array<EmbeddedPng, 7> embedded_pngs()
{
    return { {
        { 16, { embedded::icon_16, embedded::icon_16_size } },
        { 24, { embedded::icon_24, embedded::icon_24_size } },
        { 32, { embedded::icon_32, embedded::icon_32_size } },
        { 48, { embedded::icon_48, embedded::icon_48_size } },
        { 64, { embedded::icon_64, embedded::icon_64_size } },
        { 128, { embedded::icon_128, embedded::icon_128_size } },
        { 256, { embedded::icon_256, embedded::icon_256_size } },
    } };
}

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
    AppIcons icons;
    for (auto const& png : embedded_pngs()) {
        if (auto pixbuf = decode_png(png.bytes))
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

void AppIcons::install_in_icon_theme(std::filesystem::path const& data_home, std::string const& name)
{
    for (auto const& png : embedded_pngs()) {
        auto const folder = data_home / "icons" / "hicolor" / (std::to_string(png.size) + "x" + std::to_string(png.size)) / "apps";
        auto const file = folder / (name + ".png");
        gchar* current = nullptr;
        gsize length = 0;
        if (g_file_get_contents(file.c_str(), &current, &length, nullptr)) {
            bool const same = length == png.bytes.size() && std::equal(png.bytes.begin(), png.bytes.end(), reinterpret_cast<unsigned char const*>(current));
            g_free(current);
            if (same)
                continue;
        }
        if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
            continue;
        (void)g_file_set_contents(file.c_str(), reinterpret_cast<gchar const*>(png.bytes.data()), static_cast<gssize>(png.bytes.size()), nullptr); // a missing icon only looks generic
    }
}

}  // namespace uvo::linux_backend
