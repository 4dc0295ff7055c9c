#include "monitors.h"

#include <windows.h>

#include <algorithm>

namespace uvo::windows_backend {

namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) noexcept
{
    MONITORINFO info {};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(monitor, &info)) {
        RECT const& area = info.rcMonitor;
        reinterpret_cast<std::vector<shell::Monitor>*>(list)->push_back(shell::Monitor {
            { area.left, area.top },
            { static_cast<std::uint32_t>(std::max<LONG>(area.right - area.left, 0)),
                static_cast<std::uint32_t>(std::max<LONG>(area.bottom - area.top, 0)) },
        });
    }
    return TRUE;
}

}  // namespace

std::vector<shell::Monitor> current_monitors()
{
    std::vector<shell::Monitor> list;
    ::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

void become_dpi_aware()
{
    if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        (void)::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE); // already set, or an older system
}

}  // namespace uvo::windows_backend
