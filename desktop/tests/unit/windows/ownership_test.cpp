// Who may change a file: the judgement of owners and access lists as an
// installer leaves them, then on Wine's file security (which gives every
// file of the user's the user's SID as owner, whatever is set on it) and
// the login item's choice of root on the prefix's registry for an
// executable any account may replace.

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <uvo/core/login_item.h>
#include <uvo/system/ownership.h>

#include "ownership_windows.h"

#include "registry.h"
#include "temp_folder.h"
#include "test_support.h"
#include "win32_text.h"

namespace uvo::windows_backend {
namespace {

namespace fs = std::filesystem;

class Ownership : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.empty());
        std::ofstream(m_file) << "MZ";
    }

    uvo::testing::TemporaryFolder m_folder { L"uvo-ownership-" };
    fs::path const& m_dir { m_folder.path() };
    fs::path const m_file { m_dir / L"uvo.exe" };
};

TEST_F(Ownership, ANewFileIsTheUsersOwn)
{
    EXPECT_EQ(system::only_administrators_may_change(m_file), false);
    EXPECT_EQ(system::only_administrators_may_change(m_dir), false);
    EXPECT_EQ(system::only_administrators_may_replace(m_file), false);
    EXPECT_FALSE(system::only_administrators_may_change(m_dir / L"missing.exe")) << "what is not there cannot be judged";
}

// The access lists an installer leaves and the ones it must not, as SDDL
// (TI is TrustedInstaller's SID).
TEST(OwnershipOfADescriptor, OwnerAndAllowedEntries)
{
    std::wstring const TI = L"S-1-5-80-956008885-3418522649-1831038044-1851658565-2071446718";
    std::wstring const user = L"S-1-5-21-1-2-3-1001";
    struct Case {
        char const* what;
        bool folder;
        std::wstring sddl;
        bool only_administrators;
    };
    Case const cases[] = {
        { "Program Files", true,
          L"O:" + TI + L"D:P(A;;FA;;;" + TI + L")(A;CIIO;GA;;;" + TI + L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
          L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)", true },
        // The drive's root: users may make folders beside what is there, and
        // what they make is theirs.
        { "the drive's root", true, L"O:" + TI + L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)", true },
        { "an installed file", false, L"O:BAD:(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)", true },
        { "owned by SYSTEM", false, L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)", true },
        { "a denial beside", false, L"O:BAD:(D;;FA;;;" + user + L")(A;;FA;;;BA)(A;;0x1200a9;;;BU)", true },
        { "a per-user install", true, L"O:" + user + L"D:(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;" + user + L")", false },
        { "the user may write it", false, L"O:BAD:(A;;FA;;;BA)(A;;FA;;;" + user + L")", false },
        { "users may write the file", false, L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", false },
        { "users may append to the file", false, L"O:BAD:(A;;FA;;;BA)(A;;0x4;;;BU)", false },
        { "everyone may delete it", false, L"O:BAD:(A;;FA;;;BA)(A;;SD;;;WD)", false },
        { "users may change its list", false, L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", false },
        { "users may take it", false, L"O:BAD:(A;;FA;;;BA)(A;;WO;;;BU)", false },
        { "users may add a file to the folder", true, L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", false },
        { "users may remove a child", true, L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr), 0) << ::GetLastError();
        auto const answer = system::only_administrators_in(descriptor, c.folder);
        ::LocalFree(descriptor);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, c.only_administrators);
    }

    // No access list at all: everyone may do anything.
    PSECURITY_DESCRIPTOR owned = nullptr;
    ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BA", SDDL_REVISION_1, &owned, nullptr), 0);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_NE(::GetSecurityDescriptorOwner(owned, &owner, &defaulted), 0);
    SECURITY_DESCRIPTOR open {};
    ASSERT_NE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION), 0);
    ASSERT_NE(::SetSecurityDescriptorOwner(&open, owner, FALSE), 0);
    ASSERT_NE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE), 0);
    EXPECT_EQ(system::only_administrators_in(&open, false), false);
    ::LocalFree(owned);
}

class LoginItemScope : public Ownership {
protected:
    void TearDown() override
    {
        for (HKEY root : { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER }) {
            HKEY run = nullptr;
            if (::RegOpenKeyExW(root, widen(core::kRunKey).c_str(), 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
                ::RegDeleteValueW(run, L"Uvo");
                ::RegCloseKey(run);
            }
        }
    }

    static bool has_run_value(HKEY root)
    {
        HKEY run = nullptr;
        if (::RegOpenKeyExW(root, widen(core::kRunKey).c_str(), 0, KEY_QUERY_VALUE, &run) != ERROR_SUCCESS)
            return false;
        bool const found = ::RegQueryValueExW(run, L"Uvo", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        ::RegCloseKey(run);
        return found;
    }
};

TEST_F(LoginItemScope, AnExecutableTheUserMayReplaceIsRegisteredForTheUserOnly)
{
    // This process may write under HKEY_LOCAL_MACHINE, as an elevated one would.
    HKEY probe = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, widen(core::kRunKey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &probe, nullptr), ERROR_SUCCESS);
    ::RegCloseKey(probe);

    Win32Registry registry;
    core::RegistryLoginItem item(registry, core::system_install_scope(), { "Uvo", narrow(m_file.wstring()), { "--au-demarrage" } });
    ASSERT_TRUE(item.register_item());
    EXPECT_FALSE(has_run_value(HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(has_run_value(HKEY_CURRENT_USER));
    EXPECT_TRUE(item.is_registered().value_or(false));
    ASSERT_TRUE(item.unregister_item());
    EXPECT_FALSE(has_run_value(HKEY_CURRENT_USER));
}

}  // namespace
}  // namespace uvo::windows_backend
