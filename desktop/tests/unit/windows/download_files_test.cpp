// A download's system calls on Windows, under Wine: the private folder (an
// access list for this user alone), the move that replaces nothing and the
// reservation's release, and the core's finish over them.

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <uvo/core/downloads.h>
#include <uvo/system/files.h>

#include "temp_folder.h"
#include "test_support.h"

namespace uvo::windows_backend {
namespace {

namespace fs = std::filesystem;

class DownloadFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

    uvo::testing::TemporaryFolder m_folder { L"uvo-download-files-" };
    fs::path const& m_dir { m_folder.path() };
};

TEST_F(DownloadFiles, APrivateFolderIsNewAndAllowsNoOneElse)
{
    auto first = system::create_private_folder(m_dir, ".uvo-");
    auto second = system::create_private_folder(m_dir, ".uvo-");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), m_dir);
    EXPECT_EQ(first->filename().wstring().rfind(L".uvo-", 0), 0U) << *first;
    EXPECT_TRUE(fs::is_directory(*first));

    // Everyone, the users and the authenticated users get nothing.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(first->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(acl, nullptr) << "an access list, not an open folder";
    for (WELL_KNOWN_SID_TYPE const type : { WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid }) {
        BYTE sid[SECURITY_MAX_SID_SIZE] {};
        DWORD size = sizeof(sid);
        ASSERT_NE(::CreateWellKnownSid(type, nullptr, sid, &size), 0);
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* entry = nullptr;
            ASSERT_NE(::GetAce(acl, i, &entry), 0);
            auto const* allowed = static_cast<ACCESS_ALLOWED_ACE const*>(entry);
            if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
                EXPECT_FALSE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid)) << "well-known SID " << type << " allowed";
            }
        }
    }
    ::LocalFree(descriptor);
    EXPECT_FALSE(system::create_private_folder(m_dir / L"missing", ".uvo-"));
}

TEST_F(DownloadFiles, TheMoveNeverReplacesWhatIsThere)
{
    fs::path const staged = m_dir / L"staged";
    fs::path const target = m_dir / L"export.csv";
    std::ofstream(staged, std::ios::binary) << "ours";
    std::ofstream(target, std::ios::binary) << "theirs";
    EXPECT_EQ(system::move_without_replacing(staged, target), false);
    EXPECT_EQ(testing::read_file(target), "theirs");
    EXPECT_EQ(testing::read_file(staged), "ours");

    fs::remove(target);
    fs::create_directory(target);
    EXPECT_EQ(system::move_without_replacing(staged, target), false) << "a folder of that name";
    fs::remove(target);

    EXPECT_EQ(system::move_without_replacing(staged, target), true);
    EXPECT_EQ(testing::read_file(target), "ours");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(system::move_without_replacing(m_dir / L"missing", m_dir / L"elsewhere"));
}

TEST_F(DownloadFiles, AReservationIsReleasedOnlyWhileItIsTheEmptyFile)
{
    fs::path const reserved = m_dir / L"export.csv";
    ASSERT_EQ(system::create_new_file(reserved), true);
    EXPECT_EQ(system::remove_empty_file(reserved), true);
    EXPECT_FALSE(fs::exists(reserved));
    EXPECT_EQ(system::remove_empty_file(reserved), true) << "already gone";
    std::ofstream(reserved, std::ios::binary) << "theirs";
    EXPECT_EQ(system::remove_empty_file(reserved), false);
    EXPECT_EQ(testing::read_file(reserved), "theirs");
}

// A reader that holds the reserved name open without sharing its removal
// (an indexer, a preview, a test polling the file) keeps the reservation
// from being released: the download lands under the next free name.
TEST_F(DownloadFiles, AReservationHeldOpenCountsAsTaken)
{
    auto staged = core::stage_download(m_dir, "export.csv");
    ASSERT_TRUE(staged) << staged.error().message;
    std::ofstream(staged->engine_file(), std::ios::binary) << "ours";
    HANDLE const reader = ::CreateFileW(staged->reserved.file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    auto finished = core::finish_download(*staged);
    ::CloseHandle(reader);
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_EQ(*finished, m_dir / L"export (1).csv");
    EXPECT_EQ(testing::read_file(*finished), "ours");
    EXPECT_FALSE(fs::exists(staged->private_folder));
}

}  // namespace
}  // namespace uvo::windows_backend
