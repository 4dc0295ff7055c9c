// The downloads' rules (downloads.cpp), then the application's answers to a
// page's downloads, driven through shell::Events as a backend drives them.
// The cases that need a symbolic link or a mode are in files_posix_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <uvo/core/app.h>
#include <uvo/core/downloads.h>

#include "fake_shell.h"
#include "started_app.h"

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;
using testing::calls_of;
using testing::Started;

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
    struct Case {
        std::optional<std::filesystem::path> configured;
        std::filesystem::path folder;
    };
    Case const cases[] = {
        { std::filesystem::path("/home/u/Téléchargements"), "/home/u/Téléchargements" },
        { std::nullopt, "/home/u/Downloads" },
        { std::filesystem::path(), "/home/u/Downloads" },
        // Set to the home folder: the desktop's way of saying there is none.
        { std::filesystem::path("/home/u"), "/home/u/Downloads" },
        { std::filesystem::path("/home/u/"), "/home/u/Downloads" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(download_folder(c.configured, "/home/u"), c.folder) << c.configured.value_or("(none)");
    EXPECT_EQ(download_finished_summary("export.csv"), "Téléchargement terminé : export.csv");
    EXPECT_EQ(download_failed_summary("export.csv"), "Échec du téléchargement : export.csv");
}

TEST(Downloads, ReservationNeverReusesAnExistingFile)
{
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-dl-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "export.csv") << "earlier";

    auto first = reserve_download_file(folder, "export.csv");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->file.filename(), "export (1).csv");
    EXPECT_EQ(first->number, 1u);
    auto second = reserve_download_file(folder, "export.csv");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->file.filename(), "export (2).csv");
    EXPECT_EQ(std::filesystem::file_size(first->file), 0u);
    std::string text;
    std::ifstream(folder / "export.csv") >> text;  // closed at once: Windows removes no open file
    EXPECT_EQ(text, "earlier");

    // A missing folder is made.
    auto deeper = reserve_download_file(folder / "a" / "b", "x");
    ASSERT_TRUE(deeper.has_value());
    EXPECT_EQ(deeper->file, folder / "a" / "b" / "x");
    std::filesystem::remove_all(folder);
}

struct DownloadFolder {
    std::filesystem::path path { std::filesystem::temp_directory_path() / ("uvo-page-downloads-" + std::to_string(::getpid())) };
    DownloadFolder() { std::filesystem::remove_all(path); }
    ~DownloadFolder() { std::filesystem::remove_all(path); }
    [[nodiscard]] shell::DownloadPlaces places() const { return { path, "/nonexistent" }; }
};

TEST(Downloads, OnlyTheAppsGoOnUnderAFreeNameAndTheirEndIsTold)
{
    Started s;
    auto& events = *s.application;
    DownloadFolder folder;
    EXPECT_FALSE(events.on_download_started({ 1, "https://ailleurs.example/x.zip", "https://uvo.example/" }));
    EXPECT_FALSE(events.on_download_destination(1, "x.zip", folder.places())) << "a refused download has no destination";

    ASSERT_TRUE(events.on_download_started({ 2, "https://uvo.example/export", "https://uvo.example/" }));
    auto const written = events.on_download_destination(2, "../export.csv", folder.places());
    ASSERT_TRUE(written);
    // The engine writes in a private folder beside the reserved name.
    EXPECT_EQ(written->filename(), "export.csv");
    EXPECT_EQ(written->parent_path().parent_path(), folder.path);
    EXPECT_FALSE(std::filesystem::exists(*written));
    auto const file = folder.path / "export.csv";
    EXPECT_EQ(std::filesystem::file_size(file), 0u) << "reserved empty";
    ASSERT_TRUE(events.on_download_started({ 3, "https://uvo.example/export", "https://uvo.example/" }));
    auto const second = events.on_download_destination(3, "export.csv", folder.places());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "export (1).csv");
    EXPECT_NE(second->parent_path(), written->parent_path()) << "a private folder for each";

    std::ofstream(*written, std::ios::binary) << "a,b\n";
    events.on_download_ended(2, shell::DownloadEnd::Finished);
    EXPECT_FALSE(std::filesystem::exists(written->parent_path()));
    std::ifstream landed(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(landed)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "a,b\n");
    ASSERT_EQ(s.app.notification_service.shown.size(), 1u);
    auto const [id, done] = *s.app.notification_service.shown.begin();
    EXPECT_EQ(done.summary, download_finished_summary("export.csv"));
    EXPECT_EQ(done.body, folder.path.string());
    events.on_notification_action(id, "show-in-folder");
    events.on_notification_action(id, "open");
    EXPECT_EQ(calls_of(s.app, "opener."), (Calls { "opener.show_in_folder " + file.string(), "opener.open_file " + file.string() }));

    // A failure leaves nothing and is told; a cancel is not.
    std::ofstream(second->string() + ".part") << "a,";
    events.on_download_ended(3, shell::DownloadEnd::Failed);
    EXPECT_FALSE(std::filesystem::exists(folder.path / "export (1).csv"));
    EXPECT_FALSE(std::filesystem::exists(second->parent_path()));
    EXPECT_EQ(calls_of(s.app, "notifications.notify").back(), "notifications.notify " + download_failed_summary("export (1).csv"));
    ASSERT_TRUE(events.on_download_started({ 4, "blob:https://uvo.example/1", "https://uvo.example/" }));
    auto const cancelled = events.on_download_destination(4, "rapport.pdf", folder.places());
    ASSERT_TRUE(cancelled);
    events.on_download_ended(4, shell::DownloadEnd::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder.path / "rapport.pdf"));
    EXPECT_FALSE(std::filesystem::exists(cancelled->parent_path()));
    EXPECT_EQ(calls_of(s.app, "notifications.notify").size(), 2u);

    // A finished download whose file cannot be put in place (the engine
    // left none) is a failure, told, with nothing left.
    ASSERT_TRUE(events.on_download_started({ 6, "https://uvo.example/export", "https://uvo.example/" }));
    auto const lost = events.on_download_destination(6, "perdu.csv", folder.places());
    ASSERT_TRUE(lost);
    events.on_download_ended(6, shell::DownloadEnd::Finished);
    EXPECT_EQ(calls_of(s.app, "notifications.notify").back(), "notifications.notify " + download_failed_summary("perdu.csv"));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "perdu.csv"));
    EXPECT_FALSE(std::filesystem::exists(lost->parent_path()));
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder.path), {}), std::vector<std::filesystem::path> { file });
}

TEST(Downloads, AFolderThatCannotBeMadeCancelsAndTellsOnce)
{
    Started s;
    auto& events = *s.application;
    // A folder under a plain file, which no system can make.
    DownloadFolder folder;
    std::filesystem::create_directories(folder.path);
    std::ofstream(folder.path / "plain") << "x";
    auto const blocked = folder.path / "plain";
    ASSERT_TRUE(events.on_download_started({ 5, "https://uvo.example/a.txt", "https://uvo.example/" }));
    EXPECT_FALSE(events.on_download_destination(5, "a.txt", { blocked / "downloads", blocked }));
    events.on_download_ended(5, shell::DownloadEnd::Cancelled);
    EXPECT_EQ(calls_of(s.app, "notifications.notify"), (Calls { "notifications.notify " + download_failed_summary("a.txt") }));
}

}  // namespace
}  // namespace uvo::core
