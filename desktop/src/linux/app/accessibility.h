#pragma once

namespace uvo::linux_backend {

// Turns GTK's accessibility bridge off when no accessibility bus can exist
// for this session; leaves it on everywhere else. Call before gtk_init.
void quiet_accessibility_without_bus();

}  // namespace uvo::linux_backend
