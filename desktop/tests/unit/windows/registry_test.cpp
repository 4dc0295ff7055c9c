// The login item and the scheme record on the real registry of the test
// prefix: what the Reg* calls leave is read back byte for byte, with the
// Win32 calls and with reg.exe.

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <cstring>
#include <string>
#include <vector>

#include <uvo/core/login_item.h>

#include "registry.h"
#include "test_support.h"
#include "url_schemes.h"
#include "win32_text.h"

namespace uvo::windows_backend {
namespace {

using core::kRunKey;
using core::kStartupApprovedKey;

constexpr wchar_t kTestRoot[] = L"Software\\UvoTests";

struct RawValue {
    DWORD type { REG_NONE };
    std::vector<std::uint8_t> data;
    bool exists { false };
};

RawValue read_raw(HKEY root, std::string_view key, std::wstring const& name)
{
    RawValue value;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, widen(key).c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (::RegQueryValueExW(opened, name.empty() ? nullptr : name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        value.exists = ::RegQueryValueExW(opened, name.empty() ? nullptr : name.c_str(), nullptr, &value.type, value.data.data(), &size) == ERROR_SUCCESS;
        value.data.resize(size);
    }
    ::RegCloseKey(opened);
    return value;
}

// REG_SZ data: the UTF-16LE text and its terminating NUL.
std::vector<std::uint8_t> reg_sz(std::wstring const& text)
{
    std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.c_str(), text.size() * 2);
    return bytes;
}

bool key_exists(HKEY root, std::string_view key)
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, widen(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(opened);
    return true;
}

void delete_value(HKEY root, std::string_view key, wchar_t const* name)
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, widen(key).c_str(), 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
        ::RegDeleteValueW(opened, name);
        ::RegCloseKey(opened);
    }
}

// The scope as for an install under Program Files; the system's own answer
// is ownership_test.cpp's.
struct MachineWide final : core::InstallScope {
    bool is_machine_wide(std::string_view) override { return true; }
};
MachineWide machine_wide;

core::LoginItemSettings settings()
{
    return core::LoginItemSettings {
        .entry_name = "Uvo",
        .executable_path = "C:\\Program Files\\Uvo Test\\uvo.exe",
        .args = { "--au-demarrage" },
    };
}

std::wstring const kCommandLine = L"\"C:\\Program Files\\Uvo Test\\uvo.exe\" --au-demarrage";
std::vector<std::uint8_t> const kDisabledRecord { 0x03, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01 };
std::vector<std::uint8_t> const kApproved(core::kApprovedRecord.begin(), core::kApprovedRecord.end());

// A private pair of roots under HKEY_CURRENT_USER\Software\UvoTests: "cu", an
// ordinary key, and "lm", a non-elevated user's view of HKEY_LOCAL_MACHINE:
// its Run key and a scheme key exist and may be read but not written (the
// registry checks a key's own access list when it is opened for writing).
class PrivateRoots : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = std::wstring(kTestRoot) + L"\\" + std::to_wstring(::GetCurrentProcessId());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (m_base + L"\\cu").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_cu, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (m_base + L"\\lm").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_lm, nullptr), ERROR_SUCCESS);
        for (std::string_view key : { kRunKey, std::string_view("Software\\Classes\\uvo-test") })
            make_read_only(m_lm, key);
    }

    static void make_read_only(HKEY root, std::string_view key)
    {
        HKEY created = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root, widen(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr), ERROR_SUCCESS);
        EXPLICIT_ACCESSW read_only {};
        read_only.grfAccessPermissions = KEY_READ;
        read_only.grfAccessMode = SET_ACCESS;
        read_only.grfInheritance = NO_INHERITANCE;
        read_only.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        read_only.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
        PACL acl = nullptr;
        ASSERT_EQ(::SetEntriesInAclW(1, &read_only, nullptr, &acl), ERROR_SUCCESS);
        EXPECT_EQ(::SetSecurityInfo(created, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr), ERROR_SUCCESS);
        ::LocalFree(acl);
        ::RegCloseKey(created);
    }

    void TearDown() override
    {
        if (m_lm != nullptr)
            ::RegCloseKey(m_lm);
        if (m_cu != nullptr)
            ::RegCloseKey(m_cu);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
    }

    std::wstring m_base;
    HKEY m_lm { nullptr };
    HKEY m_cu { nullptr };
};

TEST_F(PrivateRoots, ARootThatDeniesWritingIsAccessDenied)
{
    Win32Registry registry(RegistryRoots { m_lm, m_cu });
    auto written = registry.write_string(core::RegistryRoot::LocalMachine, kRunKey, "Uvo", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, core::RegistryFailure::AccessDenied) << written.error().message;
    auto missing = registry.read_value(core::RegistryRoot::CurrentUser, kRunKey, "Uvo");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, core::RegistryFailure::NotFound);
    auto no_key = registry.write_binary_existing_key(core::RegistryRoot::CurrentUser, kStartupApprovedKey, "Uvo", kApproved);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().kind, core::RegistryFailure::NotFound);
    EXPECT_FALSE(key_exists(m_cu, kStartupApprovedKey)) << "the approval key is never created";
}

TEST_F(PrivateRoots, AnOrdinaryUserRegistersUnderTheCurrentUserAndADisabledRecordIsReset)
{
    Win32Registry registry(RegistryRoots { m_lm, m_cu });
    core::RegistryLoginItem item(registry, machine_wide, settings());
    auto before = item.is_registered();
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_FALSE(*before);

    // The user disabled the entry earlier in the system's list.
    HKEY approval = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(m_cu, widen(kStartupApprovedKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &approval, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(approval, L"Uvo", 0, REG_BINARY, kDisabledRecord.data(), static_cast<DWORD>(kDisabledRecord.size())), ERROR_SUCCESS);
    ::RegCloseKey(approval);

    ASSERT_TRUE(item.register_item());
    RawValue const run = read_raw(m_cu, kRunKey, L"Uvo");
    ASSERT_TRUE(run.exists);
    EXPECT_EQ(run.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(run.data, reg_sz(kCommandLine));
    RawValue const record = read_raw(m_cu, kStartupApprovedKey, L"Uvo");
    EXPECT_EQ(record.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(record.data, kApproved);
    EXPECT_FALSE(read_raw(m_lm, kRunKey, L"Uvo").exists);
    auto after = item.is_registered();
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_TRUE(*after);

    // Disabled again: the query says no while the Run value stays.
    ASSERT_EQ(::RegOpenKeyExW(m_cu, widen(kStartupApprovedKey).c_str(), 0, KEY_SET_VALUE, &approval), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(approval, L"Uvo", 0, REG_BINARY, kDisabledRecord.data(), static_cast<DWORD>(kDisabledRecord.size())), ERROR_SUCCESS);
    ::RegCloseKey(approval);
    EXPECT_FALSE(item.is_registered().value_or(true));

    ASSERT_TRUE(item.unregister_item());
    EXPECT_FALSE(read_raw(m_cu, kRunKey, L"Uvo").exists);
    EXPECT_EQ(read_raw(m_cu, kStartupApprovedKey, L"Uvo").data, kDisabledRecord) << "approval records stay";
    EXPECT_FALSE(item.is_registered().value_or(true));
    EXPECT_TRUE(item.unregister_item()) << "nothing to remove is a success";
}

// The machine-wide root of the prefix itself: under Wine the process may
// write there, as an administrator's would.
class RealRoots : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (HKEY root : { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER }) {
            delete_value(root, kRunKey, L"Uvo");
            delete_value(root, kStartupApprovedKey, L"Uvo");
        }
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\uvo-test");
    }
};

TEST_F(RealRoots, AnAdministratorRegistersMachineWideReadBackWithRegExe)
{
    // The approval key exists on this machine: its record is written too.
    HKEY approval = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, widen(kStartupApprovedKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &approval, nullptr), ERROR_SUCCESS);
    ::RegCloseKey(approval);

    Win32Registry registry;
    core::RegistryLoginItem item(registry, machine_wide, settings());
    ASSERT_TRUE(item.register_item());
    RawValue const run = read_raw(HKEY_LOCAL_MACHINE, kRunKey, L"Uvo");
    EXPECT_EQ(run.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(run.data, reg_sz(kCommandLine));
    EXPECT_EQ(read_raw(HKEY_LOCAL_MACHINE, kStartupApprovedKey, L"Uvo").data, kApproved);
    EXPECT_FALSE(read_raw(HKEY_CURRENT_USER, kRunKey, L"Uvo").exists);
    EXPECT_TRUE(item.is_registered().value_or(false));

    std::string const run_listing = testing::run_reg({ L"query", L"HKLM\\" + widen(kRunKey), L"/v", L"Uvo" });
    EXPECT_NE(run_listing.find("Uvo    REG_SZ    \"C:\\Program Files\\Uvo Test\\uvo.exe\" --au-demarrage"), std::string::npos) << run_listing;
    std::string const approval_listing = testing::run_reg({ L"query", L"HKLM\\" + widen(kStartupApprovedKey), L"/v", L"Uvo" });
    EXPECT_NE(approval_listing.find("Uvo    REG_BINARY    020000000000000000000000"), std::string::npos) << approval_listing;

    ASSERT_TRUE(item.unregister_item());
    EXPECT_FALSE(read_raw(HKEY_LOCAL_MACHINE, kRunKey, L"Uvo").exists);
    EXPECT_TRUE(read_raw(HKEY_LOCAL_MACHINE, kStartupApprovedKey, L"Uvo").exists) << "approval records stay";
    EXPECT_FALSE(item.is_registered().value_or(true));
}

TEST_F(RealRoots, TheSchemeRecordUnderTheCurrentUser)
{
    Win32Registry registry;
    SchemeRegistration const registration {
        .schemes = { "uvo-test" },
        .identifier = "app.uvo.desktop",
        .executable_path = "C:\\Program Files\\Uvo Test\\uvo.exe",
    };
    ASSERT_TRUE(register_url_schemes(registry, registration));
    // Again, over what is there.
    ASSERT_TRUE(register_url_schemes(registry, registration));

    struct Expected {
        std::string_view key;
        std::wstring name;
        std::wstring data;
    } const table[] = {
        { "Software\\Classes\\uvo-test", L"", L"URL:app.uvo.desktop protocol" },
        { "Software\\Classes\\uvo-test", L"URL Protocol", L"" },
        { "Software\\Classes\\uvo-test\\DefaultIcon", L"", L"C:\\Program Files\\Uvo Test\\uvo.exe,0" },
        { "Software\\Classes\\uvo-test\\shell\\open\\command", L"", L"\"C:\\Program Files\\Uvo Test\\uvo.exe\" --lien %1" },
    };
    for (auto const& row : table) {
        RawValue const value = read_raw(HKEY_CURRENT_USER, row.key, row.name);
        EXPECT_TRUE(value.exists) << row.key;
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ)) << row.key;
        EXPECT_EQ(value.data, reg_sz(row.data)) << row.key;
    }
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, "Software\\Classes\\uvo-test"));
    std::string const listing = testing::run_reg({ L"query", L"HKCU\\Software\\Classes\\uvo-test\\shell\\open\\command" });
    EXPECT_NE(listing.find("REG_SZ    \"C:\\Program Files\\Uvo Test\\uvo.exe\" --lien %1"), std::string::npos) << listing;
}

TEST_F(PrivateRoots, APathTheShellWouldAlterGetsNoSchemeRecordAndLosesTheOldOne)
{
    Win32Registry registry(RegistryRoots { m_lm, m_cu });
    for (std::string const path : { "C:\\Uvo %1\\uvo.exe", "C:\\Uvo\\%L.exe", "C:\\100%\\uvo.exe", "C:\\a\"b\\uvo.exe", "" }) {
        ASSERT_TRUE(registry.write_string(core::RegistryRoot::CurrentUser, "Software\\Classes\\uvo-test\\shell\\open\\command", "", "\"C:\\Uvo\\uvo.exe\" \"%1\""));
        auto const registered = register_url_schemes(registry, { .schemes = { "uvo-test" }, .identifier = "app.uvo.desktop", .executable_path = path });
        ASSERT_FALSE(registered) << path;
        EXPECT_NE(registered.error().message.find(path), std::string::npos) << registered.error().message;
        EXPECT_FALSE(read_raw(m_cu, "Software\\Classes\\uvo-test\\shell\\open\\command", L"").exists) << path;
        EXPECT_FALSE(key_exists(m_cu, "Software\\Classes\\uvo-test\\DefaultIcon")) << path;
    }
}

// The command lines the shell makes from the record, the link in place of
// %1 as it is, and others.
TEST(SchemeCommand, TheLinkIsEverythingAfterTheMarkerAndItsBlank)
{
    std::string const command = scheme_command("C:\\Program Files\\Uvo\\uvo.exe");
    for (std::string const link : {
             "uvo://auth?code=abcdefgh",
             "uvo:x\" --au-demarrage \"y",
             "uvo://auth?code=abcdefgh&fin=\\",
             "uvo://auth?code=abcdefgh&x=\\\" --au-demarrage \\\\",
             " uvo://a  b\t",
             "--lien --au-demarrage",
             "",
         }) {
        std::string line = command;
        line.replace(line.find("%1"), 2, link);
        EXPECT_EQ(link_of_command_line(line), link) << line;
    }
    struct Case {
        std::string_view line;
        std::optional<std::string> link;
    } const table[] = {
        { "uvo.exe --lien uvo:x", "uvo:x" },
        { "\"C:\\a b\\uvo.exe\"  \t--lien\tuvo:x", "uvo:x" },
        { "\"C:\\a b\\uvo.exe\" --lien", "" },
        { "\"C:\\a --lien b\\uvo.exe\" uvo:x", std::nullopt },
        { "\"C:\\uvo.exe\" \"uvo:x\"", std::nullopt },
        { "\"C:\\uvo.exe\" --liens uvo:x", std::nullopt },
        { "\"C:\\uvo.exe\" \"--lien\" uvo:x", std::nullopt },
        { "\"C:\\uvo.exe\" --au-demarrage --lien uvo:x", std::nullopt },
        { "\"C:\\uvo.exe\"", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& row : table)
        EXPECT_EQ(link_of_command_line(row.line), row.link) << row.line;
}

TEST_F(PrivateRoots, TheFirstFailureStopsTheSchemeRecord)
{
    Win32Registry registry(RegistryRoots { m_cu, m_lm });  // the current user's root: "lm"
    SchemeRegistration const registration { .schemes = { "uvo-test", "autre" }, .identifier = "app.uvo.desktop", .executable_path = "C:\\uvo.exe" };
    auto const registered = register_url_schemes(registry, registration);
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().message.find("Software\\Classes\\uvo-test"), std::string::npos) << registered.error().message;
    EXPECT_FALSE(key_exists(m_lm, "Software\\Classes\\uvo-test\\DefaultIcon"));
    EXPECT_FALSE(key_exists(m_lm, "Software\\Classes\\autre")) << "the schemes after the failure are not written";
}

}  // namespace
}  // namespace uvo::windows_backend
