/*
 * Pins the text of the scripts handed to the page, so that a change in quoting, escaping or the
 * origin check shows up as a failing comparison.
 */
#include <gtest/gtest.h>

#include <uvo/core/bridge.h>

namespace uvo::core {
namespace {

TEST(Bridge, ScriptIsByteExact)
{
    EXPECT_EQ(desktop_bridge_script("https://uvo.example", "0.1.0", "linux"),
        "(function(){if(location.origin!==\"https://uvo.example\")return;Object.defineProperty(window,"
        "\"__UVO_DESKTOP__\",{value:Object.freeze({version:\"0.1.0\",platform:\"linux\"})});})();");
}

TEST(Bridge, ValuesAreEscapedAsStringLiterals)
{
    auto const script = desktop_bridge_script("a\"b\\c", "1\n\x01", "x\x7f");
    EXPECT_NE(script.find(R"(!=="a\"b\\c")"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(version:"1\n\u0001")"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(platform:"x\u007f")"), std::string::npos) << script;
}

TEST(Bridge, FocusScriptAndPlatform)
{
    EXPECT_EQ(kFocusScript.size(), 52u);
    EXPECT_EQ(platform_name(), UVO_TEST_PLATFORM_NAME);
}

}  // namespace
}  // namespace uvo::core
