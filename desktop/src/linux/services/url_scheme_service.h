#pragma once

// The URL-scheme service of the Linux build: the desktop registration of the
// schemes (a desktop entry and the default x-scheme-handler, written by
// register_url_schemes). The desktop starts the executable with the link, so
// links opened while the application runs arrive as forwarded launches.

#include <string>
#include <vector>

#include <uvo/linux/services.h>

namespace uvo::linux_backend {

class LinuxUrlSchemeService final : public shell::UrlSchemeService {
public:
    explicit LinuxUrlSchemeService(SchemeRegistration registration);

    [[nodiscard]] Result<> register_schemes() override;

private:
    SchemeRegistration m_registration;
};

}  // namespace uvo::linux_backend
