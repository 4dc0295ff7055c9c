// The system opener's files (a finished download's notification): types
// associated with the recorder in the prefix's registry for the test, so
// that whatever ShellExecuteW opens or runs leaves a line, and the folder
// view through the opener's selection seam, which records the item it is
// given (Wine's SHOpenFolderAndSelectItems shows nothing a test can read).

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "system_opener.h"
#include "test_support.h"
#include "win32_text.h"

namespace uvo::windows_backend {
namespace {

namespace fs = std::filesystem;

std::mutex s_selected_lock;
std::vector<fs::path> s_selected;
HRESULT s_selection_answer = S_OK;

HRESULT record_selection(PCIDLIST_ABSOLUTE item)
{
    wchar_t path[MAX_PATH] {};
    bool const named = ::SHGetPathFromIDListW(item, path) != 0;
    std::lock_guard const hold(s_selected_lock);
    s_selected.push_back(named ? fs::path(path) : fs::path(L"<sans chemin>"));
    return s_selection_answer;
}

std::vector<fs::path> selected()
{
    std::lock_guard const hold(s_selected_lock);
    return s_selected;
}

// Every key written below HKLM\Software\Classes gets its default value back
// (or goes, when the test made it).
class FileAssociations : public ::testing::Test {
protected:
    static constexpr wchar_t const* kProgId = L"uvo-test.recorded";
    // Associated with the recorder: the documents that should open, and the
    // scripts that must not run although a program would take them.
    static constexpr wchar_t const* kRecordedTypes[] = { L".txt", L".pdf", L".js", L".vbs", L".wsf" };

    struct Saved {
        std::wstring key;
        bool existed { false };
        std::wstring value;
    };

    void set_default(std::wstring const& key, std::wstring const& value)
    {
        Saved saved { key, false, {} };
        HKEY existing = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
            saved.existed = true;
            ::RegCloseKey(existing);
            wchar_t buffer[1024];
            DWORD size = sizeof buffer;
            if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS)
                saved.value = buffer;
        }
        m_saved.push_back(saved);
        HKEY created = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr), ERROR_SUCCESS);
        ::RegSetValueExW(created, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * 2));
        ::RegCloseKey(created);
    }

    void SetUp() override
    {
        m_folder = testing::fresh_temp_folder(L"uvo-fichiers-");
        ASSERT_FALSE(m_folder.empty());
        m_log = m_folder / L"journal.log";
        ASSERT_TRUE(::SetEnvironmentVariableW(L"UVO_RECORDER_LOG", m_log.c_str()));
        m_recorder = testing::program_folder() / L"uvo_test_recorder.exe";
        std::wstring const command = L"\"" + m_recorder.wstring() + L"\" \"%1\"";
        set_default(std::wstring(L"Software\\Classes\\") + kProgId + L"\\shell\\open\\command", command);
        for (wchar_t const* type : kRecordedTypes)
            set_default(std::wstring(L"Software\\Classes\\") + type, kProgId);
        std::lock_guard const hold(s_selected_lock);
        s_selected.clear();
        s_selection_answer = S_OK;
    }
    void TearDown() override
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (!it->existed) {
                ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, it->key.c_str());
                continue;
            }
            HKEY key = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, it->key.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                if (it->value.empty())
                    ::RegDeleteValueW(key, nullptr);
                else
                    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(it->value.c_str()), static_cast<DWORD>((it->value.size() + 1) * 2));
                ::RegCloseKey(key);
            }
        }
        // The progid's own tree, made by the test.
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\") + kProgId).c_str());
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    fs::path write(std::wstring const& name, std::string const& contents = "contenu\r\n")
    {
        fs::path const file = m_folder / name;
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }
    [[nodiscard]] std::vector<fs::path> recorded() const
    {
        std::vector<fs::path> lines;
        std::string const text = testing::read_file(m_log);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(fs::path(widen(text.substr(start, end - start))));
        return lines;
    }
    // Opens a harmless document last and waits for it: whatever was started
    // before it has had its turn too.
    void open_sentinel(ShellExecuteOpener& opener, std::size_t before)
    {
        fs::path const sentinel = write(L"témoin.txt");
        ASSERT_TRUE(opener.open_file(sentinel));
        ASSERT_TRUE(testing::wait_until([&] { return recorded().size() > before; }, 30'000)) << testing::read_file(m_log);
    }

    fs::path m_folder;
    fs::path m_log;
    fs::path m_recorder;
    std::vector<Saved> m_saved;
};

TEST_F(FileAssociations, ADocumentOpensWithItsProgramTheFileAsTheFile)
{
    ShellExecuteOpener opener(&record_selection);
    // The names a program could mistake for options or several arguments.
    std::vector<fs::path> files { write(L"note.txt"), write(L"Relevé de compte.pdf"), write(L"100% & plus ; -x.txt"), write(L"--aide.TXT") };
    for (auto const& file : files)
        ASSERT_TRUE(opener.open_file(file)) << file.string();
    ASSERT_TRUE(testing::wait_until([&] { return recorded().size() >= files.size(); }, 30'000)) << testing::read_file(m_log);
    auto const got = recorded();
    ASSERT_EQ(got.size(), files.size()) << testing::read_file(m_log);
    for (auto const& file : files)
        EXPECT_TRUE(std::ranges::any_of(got, [&](fs::path const& line) { std::error_code e; return fs::equivalent(line, file, e); }))
            << file.string() << " not among\n" << testing::read_file(m_log);
    EXPECT_TRUE(selected().empty());
}

TEST_F(FileAssociations, ADangerousTypeIsShownInItsFolderAndNotRun)
{
    ShellExecuteOpener opener(&record_selection);
    std::string const batch = "@echo lancé>>\"" + narrow(m_log.wstring()) + "\"\r\n";
    fs::copy_file(m_recorder, m_folder / L"programme.exe");
    fs::copy_file(m_recorder, m_folder / L"MAJUSCULES.EXE");
    std::vector<fs::path> const dangerous {
        m_folder / L"programme.exe",
        m_folder / L"MAJUSCULES.EXE",
        write(L"script.bat", batch),
        write(L"script.cmd", batch),
        write(L"script.js", "WScript.Echo(1);\r\n"),
        write(L"script.vbs", "WScript.Echo 1\r\n"),
        write(L"script.wsf", "<job><script>1</script></job>\r\n"),
    };
    for (auto const& file : dangerous)
        ASSERT_TRUE(opener.open_file(file)) << file.string();
    // A trailing dot names the same program: the file system's name decides.
    ASSERT_TRUE(opener.open_file(m_folder / L"programme.exe.")) << "programme.exe.";
    ASSERT_TRUE(testing::wait_until([&] { return selected().size() >= dangerous.size() + 1; }, 30'000)) << selected().size();
    auto const shown = selected();
    for (auto const& file : dangerous)
        EXPECT_TRUE(std::ranges::any_of(shown, [&](fs::path const& item) { std::error_code e; return fs::equivalent(item, file, e); })) << file.string();
    EXPECT_EQ(std::ranges::count(shown, m_folder / L"programme.exe"), 2);
    open_sentinel(opener, 0);
    auto const got = recorded();
    ASSERT_EQ(got.size(), 1u) << testing::read_file(m_log);
    EXPECT_EQ(got.front().filename(), L"témoin.txt");

    EXPECT_TRUE(is_dangerous_type(L"C:\\x\\raccourci.LNK"));
    EXPECT_TRUE(is_dangerous_type(L"installeur.msi"));
    EXPECT_FALSE(is_dangerous_type(L"C:\\x\\rapport.pdf"));
    EXPECT_FALSE(is_dangerous_type(L"sans-type"));
}

TEST_F(FileAssociations, WhatIsNotAnExistingRegularFileIsRefused)
{
    ShellExecuteOpener opener(&record_selection);
    fs::path const note = write(L"note.txt");
    fs::create_directory(m_folder / L"dossier.txt");
    std::vector<fs::path> const refused {
        L"note.txt",                       // relative
        m_folder / L"absent.txt",          // missing
        m_folder / L"dossier.txt",         // a folder, whatever its name
        fs::path(note.wstring() + L":flux.exe"), // a stream
        L"\\\\.\\NUL",                     // a device
        m_folder / L"NUL",
        L"",
    };
    for (auto const& path : refused) {
        EXPECT_FALSE(opener.open_file(path)) << path.string();
        EXPECT_FALSE(opener.show_in_folder(path)) << path.string();
    }
    EXPECT_TRUE(selected().empty());
    open_sentinel(opener, 0);
    EXPECT_EQ(recorded().size(), 1u) << testing::read_file(m_log);
}

TEST_F(FileAssociations, ShowInFolderSelectsTheFileItself)
{
    ShellExecuteOpener opener(&record_selection);
    fs::path const file = write(L"Relevé de compte.pdf");
    ASSERT_TRUE(opener.show_in_folder(file));
    ASSERT_TRUE(testing::wait_until([&] { return !selected().empty(); }, 30'000));
    auto const shown = selected();
    ASSERT_EQ(shown.size(), 1u);
    std::error_code e;
    EXPECT_TRUE(fs::equivalent(shown.front(), file, e)) << shown.front().string();
    EXPECT_TRUE(recorded().empty()) << testing::read_file(m_log); // selected, not opened
}

TEST_F(FileAssociations, WithoutASelectionTheFolderOpens)
{
    std::wstring const command = L"\"" + m_recorder.wstring() + L"\" \"%1\"";
    for (wchar_t const* folder_class : { L"Directory", L"Folder" })
        set_default(std::wstring(L"Software\\Classes\\") + folder_class + L"\\shell\\open\\command", command);
    {
        std::lock_guard const hold(s_selected_lock);
        s_selection_answer = E_FAIL;
    }
    ShellExecuteOpener opener(&record_selection);
    fs::path const file = write(L"script.bat");
    ASSERT_TRUE(opener.open_file(file));
    ASSERT_TRUE(testing::wait_until([&] { return !recorded().empty(); }, 30'000));
    auto const got = recorded();
    ASSERT_EQ(got.size(), 1u) << testing::read_file(m_log);
    std::error_code e;
    EXPECT_TRUE(fs::equivalent(got.front(), m_folder, e)) << testing::read_file(m_log);
    EXPECT_EQ(selected().size(), 1u);
}

}  // namespace
}  // namespace uvo::windows_backend
