#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <uvo/core/scheme_handler.h>

namespace uvo::core {
namespace {

// The desktop's entries in memory: each place holds an entry, an unreadable
// file or nothing; every change is logged.
struct Desktop {
    std::map<SchemeEntryPlace, std::optional<SchemeEntry>> entries;
    std::map<SchemeEntryPlace, bool> unreadable;
    std::vector<std::string> calls;
    std::vector<std::string> failing;
};

class MemorySchemeEntries final : public SchemeEntries {
public:
    explicit MemorySchemeEntries(Desktop& desktop)
        : m_desktop(desktop)
    {
    }

    Result<std::optional<SchemeEntry>> read(SchemeEntryPlace place) override
    {
        if (m_desktop.unreadable[place])
            return fail("illisible");
        auto found = m_desktop.entries.find(place);
        return found == m_desktop.entries.end() ? std::nullopt : found->second;
    }
    Result<> write_own() override
    {
        if (!log("write_own"))
            return fail("écriture refusée");
        m_desktop.entries[SchemeEntryPlace::User] = SchemeEntry { .serves = true, .ours = true };
        m_desktop.unreadable[SchemeEntryPlace::User] = false;
        return {};
    }
    Result<> remove_own() override
    {
        if (!log("remove_own"))
            return fail("suppression refusée");
        m_desktop.entries.erase(SchemeEntryPlace::User);
        return {};
    }
    Result<> make_default(SchemeEntryPlace place) override
    {
        return log(place == SchemeEntryPlace::User ? "default user" : "default installed") ? Result<> {} : fail("association refusée");
    }

private:
    bool log(std::string call)
    {
        bool const fails = std::ranges::find(m_desktop.failing, call) != m_desktop.failing.end();
        m_desktop.calls.push_back(std::move(call));
        return !fails;
    }
    Desktop& m_desktop;
};

enum class Entry { None, Unreadable, Serves, DoesNotServe, OursServing, OursStale };

void place(Desktop& desktop, SchemeEntryPlace where, Entry entry)
{
    switch (entry) {
    case Entry::None: break;
    case Entry::Unreadable: desktop.unreadable[where] = true; break;
    case Entry::Serves: desktop.entries[where] = SchemeEntry { .serves = true, .ours = false }; break;
    case Entry::DoesNotServe: desktop.entries[where] = SchemeEntry { .serves = false, .ours = false }; break;
    case Entry::OursServing: desktop.entries[where] = SchemeEntry { .serves = true, .ours = true }; break;
    case Entry::OursStale: desktop.entries[where] = SchemeEntry { .serves = false, .ours = true }; break;
    }
}

TEST(SchemeHandler, WhichEntryHandlesTheLinksAndWhenOursGoes)
{
    struct Case {
        char const* what;
        Entry user;
        Entry installed;
        std::vector<std::string> calls;
    };
    Case const cases[] = {
        { "nothing anywhere: ours is written", Entry::None, Entry::None, { "write_own", "default user" } },
        { "an installed entry that serves handles them", Entry::None, Entry::Serves, { "default installed" } },
        { "ours from a build folder goes before the installed one", Entry::OursStale, Entry::Serves, { "remove_own", "default installed" } },
        { "ours goes even when it would serve", Entry::OursServing, Entry::Serves, { "remove_own", "default installed" } },
        { "an installed entry that does not serve: ours is written again", Entry::OursStale, Entry::DoesNotServe, { "write_own", "default user" } },
        { "an unreadable installed entry does not serve", Entry::None, Entry::Unreadable, { "write_own", "default user" } },
        { "ours alone, started again", Entry::OursServing, Entry::None, { "write_own", "default user" } },
        { "the user's own serving entry stays as it is", Entry::Serves, Entry::None, { "default user" } },
        { "the user's own serving entry wins over the installed one", Entry::Serves, Entry::Serves, { "default user" } },
        { "the user's changed copy shadows the installed one", Entry::DoesNotServe, Entry::Serves, { "default user" } },
        { "the user's entry that does not serve, nothing installed: ours replaces it", Entry::DoesNotServe, Entry::None, { "write_own", "default user" } },
        { "an unreadable user entry is not ours to remove", Entry::Unreadable, Entry::Serves, { "default user" } },
        { "an unreadable user entry, nothing installed", Entry::Unreadable, Entry::None, { "write_own", "default user" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Desktop desktop;
        place(desktop, SchemeEntryPlace::User, c.user);
        place(desktop, SchemeEntryPlace::Installed, c.installed);
        XdgSchemeHandler handler(std::make_unique<MemorySchemeEntries>(desktop));
        EXPECT_TRUE(handler.register_schemes());
        EXPECT_EQ(desktop.calls, c.calls);
    }
}

TEST(SchemeHandler, TheFirstFailureIsReturned)
{
    struct Case {
        char const* failing;
        Entry installed;
        std::vector<std::string> calls;
    };
    Case const cases[] = {
        { "write_own", Entry::None, { "write_own" } },
        { "remove_own", Entry::Serves, { "remove_own" } },
        { "default user", Entry::None, { "write_own", "default user" } },
        { "default installed", Entry::Serves, { "remove_own", "default installed" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.failing);
        Desktop desktop;
        desktop.failing = { c.failing };
        place(desktop, SchemeEntryPlace::User, Entry::OursStale);
        place(desktop, SchemeEntryPlace::Installed, c.installed);
        XdgSchemeHandler handler(std::make_unique<MemorySchemeEntries>(desktop));
        EXPECT_FALSE(handler.register_schemes());
        EXPECT_EQ(desktop.calls, c.calls);
    }
}

}  // namespace
}  // namespace uvo::core
