#include <uvo/core/app_address.h>

namespace uvo::core {

Result<url::Url> parse_app_url(std::string_view build_text)
{
    auto parsed = url::parse(build_text);
    if (!parsed)
        return fail(std::move(parsed.error().reason));
    return std::move(*parsed);
}

std::string origin_text(url::Url const& address)
{
    return address.origin().serialize();
}

bool same_scheme_host_port_as_app(url::Url const& app_address, url::Url const& target)
{
    if (app_address.scheme() != target.scheme())
        return false;
    auto const& app_host = app_address.host_value();
    auto const& target_host = target.host_value();
    if (app_host.has_value() != target_host.has_value())
        return false;
    if (app_host && app_host->serialized != target_host->serialized)
        return false;
    return app_address.effective_port() == target.effective_port();
}

bool same_origin_as_app(url::Url const& app_address, url::Url const& target)
{
    auto const app = app_address.origin();
    return !app.opaque && app == target.origin();
}

Result<url::Url> sign_in_address(url::Url const& app_address, std::string_view code)
{
    auto resolved = url::resolve(app_address, kSignInPath);
    if (!resolved)
        return fail(std::move(resolved.error().reason));
    resolved->set_query(std::nullopt);
    resolved->set_search_params({ { "code", std::string(code) } });
    return std::move(*resolved);
}

}  // namespace uvo::core
