#include <algorithm>

#include <gtest/gtest.h>

#include "memory_registry.h"

#include <uvo/core/app.h>
#include <uvo/core/login_item.h>

namespace uvo::core {
namespace {

using testing::MemoryRegistry;
constexpr auto HKLM = RegistryRoot::LocalMachine;
constexpr auto HKCU = RegistryRoot::CurrentUser;
std::string const kRun(kRunKey);
std::string const kApproved(kStartupApprovedKey);
std::string const kCommand = R"("C:\Program Files\Uvo\uvo.exe" --au-demarrage)";

TEST(LoginItem, WindowsCommandLineQuoting)
{
    struct Case {
        std::vector<std::string> args;
        std::string_view tail;
    };
    Case const cases[] = {
        { { "--au-demarrage" }, R"( --au-demarrage)" },
        { {}, "" },
        { { "" }, R"( "")" },
        { { "a b", "c" }, R"( "a b" c)" },
        { { "a\tb" }, " \"a\tb\"" },
        { { R"(a"b)" }, R"( "a\"b")" },
        { { R"(a\"b)" }, R"( "a\\\"b")" },
        { { R"(a\b c)" }, R"( "a\b c")" },
        { { R"(a b\)" }, R"( "a b\\")" },
        { { R"(a\b\)" }, R"( a\b\)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(windows_command_line(R"(C:\Uvo\uvo.exe)", c.args), std::string(R"("C:\Uvo\uvo.exe")") + std::string(c.tail));
    }
}

TEST(LoginItem, ApprovalRecord)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        Bytes record;
        bool approves;
    };
    Case const cases[] = {
        { {}, true },
        { { 3, 1, 1, 1, 1, 1, 1 }, true },
        { { 0, 0, 0, 0, 0, 0, 0, 1 }, false },
        { Bytes(kApprovedRecord.begin(), kApprovedRecord.end()), true },
        { { 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, true },
        { { 3, 0, 0, 0, 0xd2, 0x1c, 0x4a, 0x11, 0x9e, 0x57, 0xd8, 0x01 }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(approval_record_approves(c.record), c.approves) << ::testing::PrintToString(c.record);
}

// The install's scope as the system would judge it; records what it was asked.
struct FixedScope final : InstallScope {
    explicit FixedScope(bool answer)
        : machine_wide(answer)
    {
    }
    bool is_machine_wide(std::string_view executable) override
    {
        asked.emplace_back(executable);
        return machine_wide;
    }
    bool machine_wide;
    std::vector<std::string> asked;
};

class LoginItemRules : public ::testing::Test {
protected:
    MemoryRegistry registry;
    FixedScope scope { true };
    RegistryLoginItem item { registry, scope, { "Uvo", R"(C:\Program Files\Uvo\uvo.exe)", { std::string(kStartupFlag) } } };

    bool registered()
    {
        auto answer = item.is_registered();
        EXPECT_TRUE(answer) << answer.error().message;
        return answer.value_or(false);
    }
};

TEST_F(LoginItemRules, NeverRegisteredIsNo)
{
    EXPECT_FALSE(registered());
}

TEST_F(LoginItemRules, AdministratorRegistersMachineWide)
{
    registry.create_key(HKLM, kApproved);
    registry.set_binary(HKLM, kApproved, "Uvo", { 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 });
    ASSERT_TRUE(item.register_item());
    EXPECT_EQ(registry.string_value(HKLM, kRun, "Uvo"), kCommand);
    EXPECT_EQ(*registry.value(HKLM, kApproved, "Uvo"), std::vector<std::uint8_t>(kApprovedRecord.begin(), kApprovedRecord.end()));
    EXPECT_FALSE(registry.value(HKCU, kRun, "Uvo"));
    EXPECT_TRUE(registered());
}

TEST(LoginItem, OnlyAMachineWideInstallIsRegisteredMachineWide)
{
    struct Case {
        bool machine_wide;
        bool machine_root_writable;
        RegistryRoot written;
    };
    Case const cases[] = {
        { true, true, HKLM },
        { true, false, HKCU },
        // An executable an ordinary account can replace: never for every account.
        { false, true, HKCU },
        { false, false, HKCU },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "machine-wide install " << c.machine_wide << ", machine root writable " << c.machine_root_writable);
        MemoryRegistry registry;
        if (!c.machine_root_writable)
            registry.read_only = { HKLM };
        FixedScope scope(c.machine_wide);
        RegistryLoginItem item { registry, scope, { "Uvo", R"("C:\Users\léa\AppData\Local\Programs\Uvo\uvo.exe")", { std::string(kStartupFlag) } } };
        ASSERT_TRUE(item.register_item());
        EXPECT_EQ(scope.asked, std::vector<std::string> { R"(C:\Users\léa\AppData\Local\Programs\Uvo\uvo.exe)" }) << "the path without its quotes";
        auto const other = c.written == HKLM ? HKCU : HKLM;
        EXPECT_EQ(registry.string_value(c.written, kRun, "Uvo"), R"("C:\Users\léa\AppData\Local\Programs\Uvo\uvo.exe" --au-demarrage)");
        EXPECT_FALSE(registry.value(other, kRun, "Uvo"));
        if (!c.machine_wide) {
            EXPECT_EQ(std::count(registry.calls.begin(), registry.calls.end(), "write_string HKLM " + kRun), 0) << "the machine root is not even tried";
        }
        EXPECT_TRUE(item.is_registered().value_or(false));
    }
}

TEST(LoginItem, TheScopeIsJudgedOnThePlainPath)
{
    MemoryRegistry registry;
    FixedScope scope(true);
    RegistryLoginItem item { registry, scope, { "Uvo", R"(\\?\C:\Program Files\Uvo\uvo.exe)", { std::string(kStartupFlag) } } };
    ASSERT_TRUE(item.register_item());
    EXPECT_EQ(scope.asked, std::vector<std::string> { R"(C:\Program Files\Uvo\uvo.exe)" });
    EXPECT_EQ(registry.string_value(HKLM, kRun, "Uvo"), R"("\\?\C:\Program Files\Uvo\uvo.exe" --au-demarrage)") << "the Run value keeps the path as the system gave it";
}

TEST_F(LoginItemRules, OrdinaryUserFallsBackToTheUserAndNeverCreatesTheApprovalKey)
{
    registry.read_only = { HKLM };
    ASSERT_TRUE(item.register_item());
    EXPECT_FALSE(registry.value(HKLM, kRun, "Uvo"));
    EXPECT_EQ(registry.string_value(HKCU, kRun, "Uvo"), kCommand);
    EXPECT_FALSE(registry.roots[HKCU].contains(kApproved));
    EXPECT_TRUE(registered());
}

TEST_F(LoginItemRules, DisabledEntryIsNoUntilRegisteredAgain)
{
    registry.read_only = { HKLM };
    registry.set_string(HKCU, kRun, "Uvo", "ancienne ligne");
    registry.set_binary(HKCU, kApproved, "Uvo", { 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 });
    EXPECT_FALSE(registered());
    ASSERT_TRUE(item.register_item());
    EXPECT_EQ(registry.string_value(HKCU, kRun, "Uvo"), kCommand);
    EXPECT_TRUE(registered());
}

TEST_F(LoginItemRules, MachineApprovalDisapprovingWinsOverAUserEntry)
{
    registry.set_string(HKCU, kRun, "Uvo", kCommand);
    registry.set_binary(HKLM, kApproved, "Uvo", { 0, 0, 0, 0, 0, 0, 0, 1 });
    EXPECT_FALSE(registered());
}

TEST_F(LoginItemRules, UnregisterRemovesBothRunValuesAndKeepsApprovals)
{
    registry.set_string(HKLM, kRun, "Uvo", kCommand);
    registry.set_string(HKCU, kRun, "Uvo", kCommand);
    registry.set_binary(HKLM, kApproved, "Uvo", { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    ASSERT_TRUE(item.unregister_item());
    EXPECT_FALSE(registry.value(HKLM, kRun, "Uvo"));
    EXPECT_FALSE(registry.value(HKCU, kRun, "Uvo"));
    EXPECT_TRUE(registry.value(HKLM, kApproved, "Uvo"));
    EXPECT_FALSE(registered());
    EXPECT_TRUE(item.unregister_item()) << "nothing to remove is success";
}

TEST_F(LoginItemRules, OrdinaryUserCannotRemoveTheMachineEntry)
{
    registry.set_string(HKLM, kRun, "Uvo", kCommand);
    registry.set_string(HKCU, kRun, "Uvo", kCommand);
    registry.read_only = { HKLM };
    ASSERT_TRUE(item.unregister_item());
    EXPECT_FALSE(registry.value(HKCU, kRun, "Uvo"));
    EXPECT_TRUE(registered());
}

TEST_F(LoginItemRules, RegistryErrorsAreReturned)
{
    registry.failing = { "read" };
    EXPECT_FALSE(item.is_registered());

    registry.failing = { "write_string" };
    EXPECT_FALSE(item.register_item());
    EXPECT_EQ(registry.calls, (std::vector<std::string> { "read HKLM " + kRun, "write_string HKLM " + kRun })) << "no fallback on another error";

    registry.failing = { "delete" };
    registry.set_string(HKLM, kRun, "Uvo", kCommand);
    registry.calls.clear();
    EXPECT_FALSE(item.unregister_item());
    EXPECT_EQ(registry.calls, (std::vector<std::string> { "delete HKLM " + kRun }));
}

TEST_F(LoginItemRules, ApprovalWriteFailureKeepsTheRunValue)
{
    registry.create_key(HKLM, kApproved);
    registry.failing = { "write_binary" };
    EXPECT_FALSE(item.register_item());
    EXPECT_EQ(registry.string_value(HKLM, kRun, "Uvo"), kCommand);
}

TEST(LoginItem, ExecutablePathAndArgumentsAreChecked)
{
    struct Case {
        std::string executable;
        std::vector<std::string> args;
        std::optional<std::string> stored;
    };
    Case const cases[] = {
        { R"("C:\Uvo\uvo.exe")", { "--au-demarrage" }, R"("C:\Uvo\uvo.exe" --au-demarrage)" },
        { "", { "--au-demarrage" }, std::nullopt },
        { R"("")", { "--au-demarrage" }, std::nullopt },
        { R"(C:\U"vo\uvo.exe)", { "--au-demarrage" }, std::nullopt },
        { R"("C:\Uvo\uvo.exe)", { "--au-demarrage" }, std::nullopt },
        { std::string("C:\\Uvo\0.exe", 11), { "--au-demarrage" }, std::nullopt },
        { R"(C:\Uvo\uvo.exe)", { std::string("--au\0", 5) }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.executable));
        MemoryRegistry registry;
        FixedScope scope(true);
        RegistryLoginItem item { registry, scope, { "Uvo", c.executable, c.args } };
        auto const result = item.register_item();
        EXPECT_EQ(result.has_value(), c.stored.has_value());
        EXPECT_EQ(registry.string_value(HKLM, kRun, "Uvo"), c.stored);
        if (!c.stored) {
            EXPECT_TRUE(registry.calls.empty()) << "nothing written";
        }
    }
}

}  // namespace
}  // namespace uvo::core
