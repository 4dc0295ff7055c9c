/*
 * Holds the registration it was built with and hands it to register_url_schemes, whose result goes
 * back unchanged.
 */
#include "url_scheme_service.h"

#include <utility>

namespace uvo::linux_backend {

LinuxUrlSchemeService::LinuxUrlSchemeService(SchemeRegistration registration)
    : m_registration(std::move(registration))
{
}

Result<> LinuxUrlSchemeService::register_schemes()
{
    return register_url_schemes(m_registration);
}

}  // namespace uvo::linux_backend
