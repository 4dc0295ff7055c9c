/*
 * Answers a request address from local_content: the parsed origin has to equal kLocalOrigin, and
 * the content is looked up by path alone, so a query or fragment changes nothing.
 */
#include "local_origin.h"

#include <uvo/url/url.h>

#include <uvo/local_content/local_content.h>

namespace uvo::windows_backend {

namespace {

// Shared by unparsable addresses, other origins and unknown paths, which the requester therefore
// cannot tell apart.
LocalResponse not_found()
{
    return { 404, "Not Found", "Content-Type: text/plain; charset=utf-8", "" };
}

}  // namespace

LocalResponse local_response(std::string_view url_text)
{
    auto const target = url::parse(url_text);
    if (!target || target->origin().serialize() != kLocalOrigin)
        return not_found();
    auto content = local_content::load_local_content(target->pathname());
    if (!content)
        return not_found();
    return { 200, "OK", "Content-Type: " + std::string(content->mime_type) + "; charset=utf-8", std::move(content->bytes) };
}

}  // namespace uvo::windows_backend
