/*
 * Checks how a list of locale names is reduced to the dictionary names given to the spelling
 * engine, with order kept.
 */
#include <gtest/gtest.h>

#include <uvo/core/spelling.h>

namespace uvo::core {
namespace {

TEST(Spelling, LocaleNamesBecomeDictionaryNames)
{
    using List = std::vector<std::string>;
    struct Case {
        List names;
        List expected;
    };
    // Forms with an encoding or a modifier leave no entry of their own, and C and POSIX name no
    // language. If nothing remains, fr_FR is the fallback.
    Case const cases[] = {
        { { "fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C" }, { "fr_FR", "fr" } },
        { { "de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "C" }, { "de_DE", "de" } },
        { { "en_GB.UTF-8", "en_GB", "en", "fr_FR.UTF-8", "fr_FR", "fr", "C" }, { "en_GB", "en", "fr_FR", "fr" } },
        { { "C.UTF-8", "C" }, { "fr_FR" } },
        { { "POSIX" }, { "fr_FR" } },
        { {}, { "fr_FR" } },
        // Nothing that could name a path or an option reaches the engine.
        { { "../x", "fr-FR", "es_ES" }, { "es_ES" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(spelling_languages(c.names), c.expected);
}

}  // namespace
}  // namespace uvo::core
