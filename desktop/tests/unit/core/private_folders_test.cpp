#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <uvo/core/private_folders.h>

namespace uvo::core {
namespace {

TEST(PrivateFolders, TheApplicationsFoldersInEachBase)
{
    UserBaseFolders const bases { "/h/.config", "/h/.local/share", "/h/.cache" };
    EXPECT_EQ(private_folders(bases, "app.uvo.desktop"),
        (std::vector<std::filesystem::path> { "/h/.config/app.uvo.desktop", "/h/.local/share/app.uvo.desktop", "/h/.cache/app.uvo.desktop" }));
    EXPECT_EQ(kPrivateFolderMode, 0700u);
}

}  // namespace
}  // namespace uvo::core
