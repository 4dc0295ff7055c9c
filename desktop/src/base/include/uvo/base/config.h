#pragma once

// The application's fixed facts that the running program reads, built by the
// launcher from the build settings and handed to the backend whole. Nothing
// here is read from the environment at run time. The Windows version
// resource, the installer and the desktop files take their facts (the
// description and the icons among them) from the build settings directly.

#include <array>
#include <string_view>

namespace uvo {

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
};

struct StaticConfig {
    AppIdentity identity;
    std::string_view app_url_text;                    // the UVO_APP_URL build text
    std::array<std::string_view, 1> schemes;          // URL schemes of desktop systems
};

}  // namespace uvo
