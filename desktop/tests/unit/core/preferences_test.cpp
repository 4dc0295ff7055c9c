// The preferences' file (preferences.cpp): what a reading keeps, and a save
// read back. The case that needs a FIFO is in files_posix_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include <uvo/core/preferences.h>

namespace uvo::core {
namespace {

TEST(Preferences, ReadingKeepsOnlyAUsableZoom)
{
    struct Case {
        std::string_view text;
        double zoom;
    };
    Case const cases[] = {
        { R"({"zoom": 1.25})", 1.25 }, { R"({"zoom": 3})", 3.0 }, { R"({"zoom": 0.3, "other": 1})", 0.3 },
        { R"({"zoom": 0.1})", 1.0 }, { R"({"zoom": 40})", 1.0 }, { R"({"zoom": "2"})", 1.0 }, { R"({"zoom": null})", 1.0 },
        { "[1.5]", 1.0 }, { "{", 1.0 }, { "", 1.0 },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(Preferences::parse(c.text).zoom, c.zoom) << c.text;
}

TEST(Preferences, SavedThenLoaded)
{
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-prefs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    auto const file = folder / "deeper" / Preferences::kFileName;
    EXPECT_DOUBLE_EQ(Preferences::load(file).zoom, 1.0);  // missing
    Preferences prefs;
    prefs.zoom = 1.75;
    ASSERT_TRUE(prefs.save(file).has_value());
    EXPECT_DOUBLE_EQ(Preferences::load(file).zoom, 1.75);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace uvo::core
