#include <gtest/gtest.h>

#include <uvo/core/dropped_files.h>

namespace uvo::core {
namespace {

using Paths = std::vector<std::string>;

TEST(DroppedFiles, OnlyAListOfLocalFilesGivesFiles)
{
    struct Case {
        std::string_view list;
        std::optional<Paths> expected;
        char const* what;
    };
    std::vector<Case> const cases {
        { "file:///tmp/a.txt\r\nfile:///tmp/b\r\n", Paths { "/tmp/a.txt", "/tmp/b" }, "a file manager's list, CR LF" },
        { "file:///tmp/r%C3%A9cap%20%C3%A9t%C3%A9.txt\n", Paths { "/tmp/récap été.txt" }, "escaped bytes decoded, LF alone" },
        { "# copied\r\n\r\n  file://localhost/tmp/a  \r\n", Paths { "/tmp/a" }, "comments, blank lines and blanks around skipped; localhost is this computer" },
        { "file:///tmp/100%25%20s%C3%BBr", Paths { "/tmp/100% sûr" }, "no line end at the end" },
        { "file:///tmp/a.txt\r\nhttps://exemple.test/a.txt\r\n", std::nullopt, "a web address among them: a link's drop" },
        { "file://serveur/partage/a.txt", std::nullopt, "another host's file" },
        { "file:///tmp/dossier/", std::nullopt, "a folder" },
        { "file:///tmp/a%2Fb", std::nullopt, "an encoded slash is in no file name" },
        { "file:///tmp/a%00b", std::nullopt, "nor is a NUL" },
        { "file:///tmp/a?x=1", std::nullopt, "a query" },
        { "file:///tmp/a#b", std::nullopt, "a fragment" },
        { "/tmp/a.txt", std::nullopt, "a bare path is no address" },
        { "", std::nullopt, "nothing" },
        { "# only a comment\r\n\r\n", std::nullopt, "no address at all" },
        { "data:text/plain,x", std::nullopt, "another scheme" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(local_file_paths(c.list), c.expected) << c.what;
}

}  // namespace
}  // namespace uvo::core
