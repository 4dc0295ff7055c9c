#include <uvo/local_content/local_content.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace uvo::local_content {
namespace {

std::string read_file(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST(LocalContent, ServesTheBuiltInPageByteForByte)
{
    auto const source = read_file(UVO_BUILTIN_PAGE_SOURCE);
    ASSERT_FALSE(source.empty());

    auto served = load_local_content("/index.html");
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(served->bytes, source);
    EXPECT_EQ(served->mime_type, "text/html");

    // Ten lines, each ending in CR LF: what a text-mode copy would lose.
    std::size_t crlf = 0;
    for (std::size_t i = 0; i + 1 < served->bytes.size(); ++i)
        crlf += served->bytes[i] == '\r' && served->bytes[i + 1] == '\n';
    EXPECT_EQ(crlf, 10u);
    EXPECT_TRUE(served->bytes.ends_with("</html>\r\n"));
}

TEST(LocalContent, CarriesOnlyTheCompressedForm)
{
    auto const source = read_file(UVO_BUILTIN_PAGE_SOURCE);
    auto const* asset = find_local_asset("/index.html");
    ASSERT_NE(asset, nullptr);
    EXPECT_LT(asset->compressed.size(), source.size());
    EXPECT_NE(std::string(reinterpret_cast<char const*>(asset->compressed.data()), asset->compressed.size()), source);
}

TEST(LocalContent, TableHoldsOnlyIndexHtml)
{
    ASSERT_EQ(local_assets().size(), 1u);
    EXPECT_EQ(local_assets()[0].path, "/index.html");

    for (char const* path : { "/", "", "index.html", "/index.html/", "/INDEX.HTML", "/index.htm", "/index.html?x=1", "/../index.html", "//index.html" }) {
        EXPECT_EQ(find_local_asset(path), nullptr) << path;
        EXPECT_FALSE(load_local_content(path)) << path;
    }
}

TEST(LocalContent, CorruptOrTruncatedStreamsAreErrors)
{
    auto const* asset = find_local_asset("/index.html");
    ASSERT_NE(asset, nullptr);
    std::vector<unsigned char> bytes(asset->compressed.begin(), asset->compressed.end());

    std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    EXPECT_FALSE(brotli_decompress(truncated));

    std::vector<unsigned char> trailing = bytes;
    trailing.push_back(0x00);
    EXPECT_FALSE(brotli_decompress(trailing));

    std::vector<unsigned char> garbage { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
    EXPECT_FALSE(brotli_decompress(garbage));

    EXPECT_FALSE(brotli_decompress({}));
}

}  // namespace
}  // namespace uvo::local_content
