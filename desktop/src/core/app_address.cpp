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

bool is_app_origin(url::Url const& app_address, url::Url const& target)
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
