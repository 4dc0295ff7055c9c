/*
 * Checks that the local origin answers its one page with the exact bytes of the source file, and
 * any other address tried here with an empty 404.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "local_origin.h"

namespace uvo::windows_backend {
namespace {

// The page's source on the build machine, seen through Wine's Z: drive.
std::string page_source()
{
    // Binary mode keeps line endings untouched, which the byte-for-byte comparison needs.
    std::ifstream in(std::string("Z:") + UVO_BUILTIN_PAGE_SOURCE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LocalOrigin, ServesTheBuiltInPageByteForByteAndNothingElse)
{
    std::string const expected = page_source();
    // An unopened file reads as empty, so stop here rather than compare against nothing.
    ASSERT_FALSE(expected.empty());
    for (std::string_view url : { "https://uvo-local.localhost/index.html", "https://uvo-local.localhost/index.html?x=1#top" }) {
        SCOPED_TRACE(url);
        auto const answer = local_response(url);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.reason, "OK");
        EXPECT_EQ(answer.headers, "Content-Type: text/html; charset=utf-8");
        EXPECT_EQ(answer.body, expected);
    }
    // Nearly every address departs from the served one in a single part: path, letter case,
    // scheme, port or host. The last does not parse.
    for (std::string_view url : { "https://uvo-local.localhost/", "https://uvo-local.localhost/other.html",
             "https://uvo-local.localhost/INDEX.html", "http://uvo-local.localhost/index.html",
             "https://uvo-local.localhost:8443/index.html", "https://uvo.example/index.html", "not a url" }) {
        SCOPED_TRACE(url);
        auto const answer = local_response(url);
        EXPECT_EQ(answer.status, 404);
        EXPECT_TRUE(answer.body.empty());
    }
}

}  // namespace
}  // namespace uvo::windows_backend
