#pragma once

// The monitors present now, for the geometry store's check that a saved
// position still lies on one: EnumDisplayMonitors, each monitor's whole
// rectangle in virtual-desktop physical pixels (the process is per-monitor
// DPI aware).

#include <vector>

#include <uvo/shell/types.h>

namespace uvo::windows_backend {

[[nodiscard]] std::vector<shell::Monitor> current_monitors();

// Per-monitor DPI awareness for the whole process, before any window exists:
// version 2 where the system has it, else version 1. The manifest sets none.
void become_dpi_aware();

}  // namespace uvo::windows_backend
