#include "top_level_guard.h"

#include <algorithm>
#include <utility>

namespace uvo::linux_backend {

std::string_view without_fragment(std::string_view address)
{
    return address.substr(0, address.find('#'));
}

void HeldAddresses::hold(std::string address)
{
    if (m_held.size() == kCapacity)
        m_held.pop_front();
    m_held.push_back(std::move(address));
}

std::optional<std::string> HeldAddresses::take(std::string_view address)
{
    auto const wanted = without_fragment(address);
    auto const it = std::find_if(m_held.begin(), m_held.end(), [&](std::string const& held) { return without_fragment(held) == wanted; });
    if (it == m_held.end())
        return std::nullopt;
    std::string taken = std::move(*it);
    m_held.erase(it);
    return taken;
}

bool is_main_frame_document(RequestFacts const& facts)
{
    if (facts.fetch_dest && *facts.fetch_dest != "document")
        return false;
    if (facts.page_uri.empty())
        return false;
    auto const page = without_fragment(facts.page_uri);
    return without_fragment(facts.uri) == page || (facts.redirected && without_fragment(*facts.redirected) == page);
}

}  // namespace uvo::linux_backend
