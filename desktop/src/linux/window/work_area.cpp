#include "work_area.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <uvo/core/fatal.h>
#endif

// GDK describes a monitor in the compositor's global coordinates. Under X11
// GDK already divides them by its scale; under Wayland GDK passes on what
// the compositor says (xdg_output's logical position and size), which are
// logical pixels on most compositors. Mutter in its physical layout
// (GNOME's default unless fractional scaling is on) keeps its whole screen
// in device pixels instead: an output of 2560x1440 at scale 2 is described
// as 2560x1440, though a window's size, which GTK is given in logical
// pixels, fills it at 1280x720. The sign is the output's own mode: a
// monitor at a scale above 1 described at its mode's size is described in
// device pixels, and its work area is divided by the scale here.
//
// GDK does not tell a monitor's mode, so the outputs are read again on a
// queue of our own: two round trips to the compositor, only when a window
// is made at a scale above 1; a failure there leaves GDK's figures as they
// are.

namespace uvo::linux_backend {

namespace {

#ifdef GDK_WINDOWING_WAYLAND

struct OutputMode {
    wl_output* output = nullptr;
    std::int32_t x = 0;  // in the compositor's global coordinates
    std::int32_t y = 0;
    std::int32_t width = 0;  // the current mode, in device pixels
    std::int32_t height = 0;
};

void on_output_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t, char const*, char const*, std::int32_t)
{
    auto* mode = static_cast<OutputMode*>(data);
    mode->x = x;
    mode->y = y;
}

void on_output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t)
{
    if (!(flags & WL_OUTPUT_MODE_CURRENT))
        return;
    auto* mode = static_cast<OutputMode*>(data);
    mode->width = width;
    mode->height = height;
}

void on_output_done(void*, wl_output*) { }
void on_output_scale(void*, wl_output*, std::int32_t) { }
void on_output_text(void*, wl_output*, char const*) { }  // name and description, of version 4

wl_output_listener const kOutputListener { on_output_geometry, on_output_mode, on_output_done, on_output_scale, on_output_text, on_output_text };

using OutputModes = std::vector<std::unique_ptr<OutputMode>>;

void on_global(void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t version)
{
    if (std::strcmp(interface, wl_output_interface.name) != 0)
        return;
    core::guarded([&] {
        auto& mode = static_cast<OutputModes*>(data)->emplace_back(std::make_unique<OutputMode>());
        mode->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? version : 2));
        // Listened to at once: its events may be read with the round trip's end.
        (void)wl_output_add_listener(mode->output, &kOutputListener, mode.get());  // a fresh proxy has no listener yet
    });
}

void on_global_remove(void*, wl_registry*, std::uint32_t) { }

wl_registry_listener const kRegistryListener { on_global, on_global_remove };

// Every output's position and current mode, read on a private queue so
// that none of GDK's own events is dispatched here; empty when the
// compositor could not be asked.
OutputModes output_modes(wl_display* display)
{
    OutputModes modes;
    wl_event_queue* queue = wl_display_create_queue(display);
    if (!queue)
        return modes;
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_registry* registry = nullptr;
    bool read = false;
    if (wrapper) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);  // the registry keeps the queue
    }
    if (registry && wl_registry_add_listener(registry, &kRegistryListener, &modes) == 0
        && wl_display_roundtrip_queue(display, queue) >= 0) {
        // The globals came with the first round trip; the outputs bound
        // there answer before the second one ends.
        read = wl_display_roundtrip_queue(display, queue) >= 0;
    }
    for (auto const& mode : modes)
        if (mode->output)
            wl_output_destroy(mode->output);
    if (registry)
        wl_registry_destroy(registry);
    wl_event_queue_destroy(queue);
    if (!read)
        modes.clear();
    return modes;
}

// Whether GDK describes `monitor`, at `geometry`, in device pixels.
bool described_in_device_pixels(GdkMonitor* monitor, GdkRectangle const& geometry, int scale)
{
    GdkDisplay* display = gdk_monitor_get_display(monitor);
    if (scale <= 1 || !GDK_IS_WAYLAND_DISPLAY(display))
        return false;
    for (auto const& mode : output_modes(gdk_wayland_display_get_wl_display(display))) {
        if (mode->x != geometry.x || mode->y != geometry.y)
            continue;
        // Either way round: a turned output's mode may be given before or
        // after its turn.
        bool const same = (mode->width == geometry.width && mode->height == geometry.height)
            || (mode->width == geometry.height && mode->height == geometry.width);
        if (same)
            return true;
    }
    return false;
}

#else

bool described_in_device_pixels(GdkMonitor*, GdkRectangle const&, int) { return false; }

#endif

// A monitor's work area (without panels), in logical pixels of the screen.
std::optional<shell::WorkArea> monitor_work_area(GdkMonitor* monitor)
{
    if (!monitor)
        return std::nullopt;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle geometry {};
    gdk_monitor_get_geometry(monitor, &geometry);
    int const scale = gdk_monitor_get_scale_factor(monitor);
    if (described_in_device_pixels(monitor, geometry, scale))
        area = { area.x / scale, area.y / scale, area.width / scale, area.height / scale };
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return shell::WorkArea { { area.x, area.y }, { static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height) } };
}

}  // namespace

std::optional<shell::Size> work_area()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor_work_area(monitor).transform([](shell::WorkArea const& area) { return area.size; });
}

std::optional<shell::WorkArea> work_area_at(gint x, gint y)
{
    GdkDisplay* display = gdk_display_get_default();
    return monitor_work_area(display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr);
}

}  // namespace uvo::linux_backend
