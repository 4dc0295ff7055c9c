#pragma once

// The static configuration, generated at configure time from the build
// settings (static_config.cpp.in); one generated source per launcher.

#include <uvo/base/config.h>

namespace uvo::launcher {

// Assembles the configuration from data compiled into the executable. Runs on
// the configuration thread; it allocates nothing and cannot fail.
[[nodiscard]] StaticConfig build_static_config() noexcept;

}  // namespace uvo::launcher
