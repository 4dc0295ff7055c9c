#pragma once

// The application's fixed facts, built by the launcher from the build
// settings and handed to the backend whole. Nothing here is read at run time.
// The Windows version resource and the installers take the same facts from
// the build: the product name, the version, the identifier, the description
// and the installer icons.

#include <array>
#include <string_view>

namespace uvo {

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view description;
};

struct StaticConfig {
    AppIdentity identity;
    std::string_view app_url_text;                    // the UVO_APP_URL build text
    std::array<std::string_view, 1> schemes;          // URL schemes of desktop systems
    std::array<std::string_view, 5> installer_icons;  // relative to the configuration folder
};

}  // namespace uvo
