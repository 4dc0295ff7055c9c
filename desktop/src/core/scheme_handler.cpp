// Which desktop entry opens the application's links: the rules of
// scheme_handler.h.

#include <uvo/core/scheme_handler.h>

#include <utility>

namespace uvo::core {

XdgSchemeHandler::XdgSchemeHandler(std::unique_ptr<SchemeEntries> entries)
    : m_entries(std::move(entries))
{
}

Result<> XdgSchemeHandler::register_schemes()
{
    auto const user = m_entries->read(SchemeEntryPlace::User);
    bool const user_entry = !user || user->has_value();
    SchemeEntry const user_facts = user && *user ? **user : SchemeEntry {};
    if (user_entry && !user_facts.ours && user_facts.serves)
        return m_entries->make_default(SchemeEntryPlace::User);

    auto const installed = m_entries->read(SchemeEntryPlace::Installed);
    if (installed && *installed && (*installed)->serves) {
        if (user_facts.ours) {
            if (auto removed = m_entries->remove_own(); !removed)
                return removed;
        }
        return m_entries->make_default(user_entry && !user_facts.ours ? SchemeEntryPlace::User : SchemeEntryPlace::Installed);
    }

    if (auto written = m_entries->write_own(); !written)
        return written;
    return m_entries->make_default(SchemeEntryPlace::User);
}

}  // namespace uvo::core
