#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <uvo/core/downloads.h>

namespace uvo::core {
namespace {

TEST(Downloads, PlainNameFromASuggestion)
{
    struct Case {
        std::string_view suggested;
        std::string_view expected;
    };
    Case const cases[] = {
        { "export.csv", "export.csv" },
        { "../../.bashrc", "bashrc" },
        { "/etc/passwd", "passwd" },
        { "C:\\Users\\x\\rapport.pdf", "rapport.pdf" },
        { "a\x01" "b\nc\x7f.txt", "abc.txt" },
        { " ..  x.txt. . ", "x.txt" },
        { "", kDefaultDownloadName },
        { ".", kDefaultDownloadName },
        { "..", kDefaultDownloadName },
        { "dir/", kDefaultDownloadName },
        { "été 2026.csv", "été 2026.csv" },
        // A right-to-left override would show "facture\u202Efdp.exe" as "factureexe.pdf".
        { "facture\u202Efdp.exe", "facturefdp.exe" },
        { "\u2067a\u2069\u200Eb\u200F\u061C\u202Ac\u202C.txt", "abc.txt" },
        { "a\u0085b\u009F.txt", "ab.txt" },  // C1 controls
        { "\u202E.bashrc", "bashrc" },
        { "a\xFF\xC0" "b.txt", "a\uFFFD\uFFFD" "b.txt" },
        // Letters of right-to-left scripts and other format characters stay.
        { "\u05E9\u05DC\u05D5\u05DD\u200D.txt", "\u05E9\u05DC\u05D5\u05DD\u200D.txt" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(plain_download_name(c.suggested), c.expected) << c.suggested;
}

TEST(Downloads, LongNamesAreCutOnACharacterKeepingTheExtension)
{
    std::string stem;
    for (int i = 0; i < 150; ++i)
        stem += "é";  // two bytes each
    auto const name = plain_download_name(stem + ".csv");
    EXPECT_LE(name.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(name.ends_with("é.csv")) << name;
    EXPECT_EQ(name.size(), 196u + 4u);
    // Without an extension to keep, a cut that ends on dots or spaces drops them.
    EXPECT_EQ(plain_download_name(std::string(199, 'a') + " .b" + std::string(40, 'c')), std::string(199, 'a'));
}

TEST(Downloads, NumberedAlternatives)
{
    struct Case {
        std::string_view name;
        unsigned n;
        std::string_view expected;
    };
    Case const cases[] = {
        { "export.csv", 0, "export.csv" },
        { "export.csv", 1, "export (1).csv" },
        { "export.csv", 12, "export (12).csv" },
        { "archive.tar.gz", 1, "archive (1).tar.gz" },
        { "notes", 2, "notes (2)" },
        { "a.b.c", 1, "a.b (1).c" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected);
}

TEST(Downloads, OnlyTheAppsOwnDownloadsGoOn)
{
    auto const app = *url::parse("https://uvo.app/");
    struct Case {
        std::string_view download;
        std::string_view page;
        bool allowed;
    };
    Case const cases[] = {
        { "https://uvo.app/export?id=1", "https://uvo.app/tableau", true },
        { "blob:https://uvo.app/5f0c1c7e-8a55-4b43-9c2b-2f0a8f4f7d0e", "https://uvo.app/", true },
        { "data:text/csv,a,b", "https://uvo.app/", true },
        { "https://cdn.example/file.zip", "https://uvo.app/", false },
        { "blob:https://other.example/5f0c", "https://uvo.app/", false },
        { "data:text/csv,a,b", "https://other.example/", false },
        { "data:text/csv,a,b", "", false },
        { "http://uvo.app/export", "https://uvo.app/", false },
        { "not a url", "https://uvo.app/", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(download_allowed(app, c.download, c.page), c.allowed) << c.download << " from " << c.page;
}

TEST(Downloads, FolderAndTexts)
{
    EXPECT_EQ(download_folder(std::filesystem::path("/home/u/Téléchargements"), "/home/u"), "/home/u/Téléchargements");
    EXPECT_EQ(download_folder(std::nullopt, "/home/u"), "/home/u");
    EXPECT_EQ(download_folder(std::filesystem::path(), "/home/u"), "/home/u");
    EXPECT_EQ(download_finished_summary("export.csv"), "Téléchargement terminé : export.csv");
    EXPECT_EQ(download_failed_summary("export.csv"), "Échec du téléchargement : export.csv");
}

TEST(Downloads, ReservationNeverReusesAnExistingFile)
{
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-dl-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "export.csv") << "earlier";
    // A dangling link under the next name is taken too, and not followed.
    std::filesystem::create_symlink(folder / "nowhere", folder / "export (1).csv");

    auto first = reserve_download_file(folder, "export.csv");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->filename(), "export (2).csv");
    auto second = reserve_download_file(folder, "export.csv");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->filename(), "export (3).csv");
    EXPECT_EQ(std::filesystem::file_size(*first), 0u);
    std::ifstream earlier(folder / "export.csv");
    std::string text;
    earlier >> text;
    EXPECT_EQ(text, "earlier");
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));

    // A missing folder is made.
    auto deeper = reserve_download_file(folder / "a" / "b", "x");
    ASSERT_TRUE(deeper.has_value());
    EXPECT_EQ(*deeper, folder / "a" / "b" / "x");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace uvo::core
