/*
 * Joins two independent halves: registration goes to register_url_schemes, while subscriptions,
 * current links and forwarded arguments go to one hub.
 */
#include "url_scheme_service.h"

#include <utility>

namespace uvo::linux_backend {

// The hub takes its schemes from m_registration, as the parameter is already moved from;
// m_registration must therefore stay declared before m_hub.
LinuxUrlSchemeService::LinuxUrlSchemeService(SchemeRegistration registration, std::vector<std::string> const& own_args)
    : m_registration(std::move(registration))
    , m_hub(m_registration.schemes, own_args)
{
}

Result<> LinuxUrlSchemeService::register_schemes()
{
    return register_url_schemes(m_registration);
}

void LinuxUrlSchemeService::subscribe(shell::LinkSubscriber subscriber)
{
    m_hub.subscribe(std::move(subscriber));
}

Result<std::vector<url::Url>> LinuxUrlSchemeService::current_links()
{
    return m_hub.current_links();
}

void LinuxUrlSchemeService::hand_over(std::vector<std::string> const& args)
{
    m_hub.hand_over(args);
}

}  // namespace uvo::linux_backend
