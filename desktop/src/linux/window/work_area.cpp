#include "work_area.h"

#include <cstdint>

#include <gdk/gdk.h>

namespace uvo::linux_backend {

namespace {

// A monitor's work area (without panels), in logical pixels of the screen.
std::optional<shell::WorkArea> monitor_work_area(GdkMonitor* monitor)
{
    if (!monitor)
        return std::nullopt;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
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
