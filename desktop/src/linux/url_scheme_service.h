#pragma once

// The URL-scheme service of the Linux build: the core's LinkHub (recognition,
// the current link, delivery to subscribers) plus the desktop registration of
// the schemes (a desktop entry and the default x-scheme-handler, written by
// register_url_schemes). Links opened while the application runs reach it as
// forwarded second launches, on the main loop.

#include <string>
#include <vector>

#include <uvo/core/deep_link.h>
#include <uvo/linux/services.h>

namespace uvo::linux_backend {

class LinuxUrlSchemeService final : public shell::UrlSchemeService {
public:
    LinuxUrlSchemeService(SchemeRegistration registration, std::vector<std::string> const& own_args);

    [[nodiscard]] Result<> register_schemes() override;
    void subscribe(shell::LinkSubscriber subscriber) override;
    [[nodiscard]] Result<std::vector<url::Url>> current_links() override;
    void hand_over(std::vector<std::string> const& args) override;

private:
    SchemeRegistration m_registration;
    core::LinkHub m_hub;
};

}  // namespace uvo::linux_backend
