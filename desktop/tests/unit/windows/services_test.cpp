// The Windows services that need no second process of the application: the
// program path rules, the user folders, the atomic save, the default window
// icon, and the system opener through a handler registered in the prefix.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>

#include <uvo/core/window_state.h>
#include <uvo/system/files.h>

#include "default_icon.h"
#include "folders.h"
#include "process.h"
#include "system_opener.h"
#include "test_support.h"
#include "win32_text.h"

namespace uvo::windows_backend {
namespace {

namespace fs = std::filesystem;

TEST(ProgramPath, TheExtendedLengthPrefixGoesWhenThePathStaysValid)
{
    std::wstring const long_name(300, L'a');
    struct Case {
        std::wstring input;
        std::wstring expected;
    } const cases[] = {
        { L"C:\\Program Files\\Uvo\\uvo.exe", L"C:\\Program Files\\Uvo\\uvo.exe" },
        { L"\\\\?\\C:\\Program Files\\Uvo\\uvo.exe", L"C:\\Program Files\\Uvo\\uvo.exe" },
        { L"\\\\?\\UNC\\serveur\\partage\\uvo.exe", L"\\\\serveur\\partage\\uvo.exe" },
        { L"\\\\?\\unc\\serveur\\partage\\uvo.exe", L"\\\\serveur\\partage\\uvo.exe" },
        // Kept: too long, or names the plain form would change.
        { L"\\\\?\\C:\\" + long_name + L"\\uvo.exe", L"\\\\?\\C:\\" + long_name + L"\\uvo.exe" },
        { L"\\\\?\\C:\\Uvo.\\uvo.exe", L"\\\\?\\C:\\Uvo.\\uvo.exe" },
        { L"\\\\?\\C:\\Uvo \\uvo.exe", L"\\\\?\\C:\\Uvo \\uvo.exe" },
        { L"\\\\?\\C:\\a\\..\\uvo.exe", L"\\\\?\\C:\\a\\..\\uvo.exe" },
        { L"\\\\?\\C:\\a\\\\uvo.exe", L"\\\\?\\C:\\a\\\\uvo.exe" },
        { L"\\\\?\\C:\\a/b\\uvo.exe", L"\\\\?\\C:\\a/b\\uvo.exe" },
        { L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\uvo.exe", L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\uvo.exe" },
        { L"\\\\?\\UNC\\", L"\\\\?\\UNC\\" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(without_extended_length_prefix(c.input), c.expected) << narrow(c.input);
}

TEST(ProgramPath, ArgumentsBecomeUtf8WithUnpairedSurrogatesReplaced)
{
    wchar_t const lone[] = { L'a', static_cast<wchar_t>(0xD800), L'b', 0 };
    wchar_t const* argv[] = { L"C:\\uvo.exe", L"é|x", lone, L"" };
    EXPECT_EQ(utf8_arguments(4, argv), (std::vector<std::string> { "C:\\uvo.exe", "\xC3\xA9|x", "a\xEF\xBF\xBD" "b", "" }));
    auto const exe = executable_path();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->ends_with(L"uvo_windows_tests.exe")) << narrow(*exe);
}

TEST(UserFolders, RoamingForTheGeometryLocalForTheWebData)
{
    auto folders = UserFolders::for_identifier("app.uvo.desktop");
    ASSERT_TRUE(folders) << folders.error().message;
    wchar_t roaming[MAX_PATH];
    wchar_t local[MAX_PATH];
    ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH), 0u);
    ASSERT_GT(::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    EXPECT_EQ(folders->config, fs::path(roaming) / L"app.uvo.desktop");
    EXPECT_EQ(folders->web_data, fs::path(local) / L"app.uvo.desktop");
    EXPECT_NE(folders->config, folders->web_data);
}

class AtomicSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder name outside ASCII: paths go to Windows as UTF-16.
        m_folder = testing::fresh_temp_folder(L"uvo-état-");
        ASSERT_FALSE(m_folder.empty());
        m_file = m_folder / L".window-state.json";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(m_file, fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(m_folder, ignored);
    }
    [[nodiscard]] std::vector<fs::path> entries() const
    {
        std::vector<fs::path> names;
        for (auto const& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename());
        return names;
    }

    fs::path m_folder;
    fs::path m_file;
};

TEST_F(AtomicSave, CreatesThenReplacesAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE(system::write_file_atomically(m_file, "{\n  \"a\": 1\n}"));
    EXPECT_EQ(testing::read_file(m_file), "{\n  \"a\": 1\n}");
    ASSERT_TRUE(system::write_file_atomically(m_file, "{}"));
    EXPECT_EQ(testing::read_file(m_file), "{}");
    EXPECT_EQ(entries(), (std::vector<fs::path> { L".window-state.json" }));
}

TEST_F(AtomicSave, AFailedReplacementKeepsTheOldFileWhole)
{
    ASSERT_TRUE(system::write_file_atomically(m_file, "ancien"));
    // Held open without FILE_SHARE_DELETE: it cannot be replaced now.
    HANDLE const held = ::CreateFileW(m_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto const written = system::write_file_atomically(m_file, "nouveau");
    ::CloseHandle(held);
    EXPECT_FALSE(written);
    EXPECT_EQ(testing::read_file(m_file), "ancien");
    EXPECT_EQ(entries(), (std::vector<fs::path> { L".window-state.json" })) << "the temporary file is removed";
    EXPECT_FALSE(system::write_file_atomically(m_folder / L"absent" / L"f.json", "x")) << "a missing folder is an error";
}

TEST_F(AtomicSave, ASaveRemovesTheTemporaryFilesOfAnInterruptedWrite)
{
    // What a write killed half-way leaves: ".<file>.<pid>-<n>.tmp".
    for (auto name : { L"..window-state.json.4242-1.tmp", L"..window-state.json.7-19.tmp" })
        std::ofstream(m_folder / name, std::ios::binary) << "{ half wri";
    // Not this target's temporary files: kept.
    std::vector<fs::path> const kept { L"..window-state.json.bak", L"..other.json.1-1.tmp", L"notes.txt" };
    for (auto const& name : kept)
        std::ofstream(m_folder / name, std::ios::binary) << "keep";
    ASSERT_TRUE(system::write_file_atomically(m_file, "{}"));
    std::vector<fs::path> expected = kept;
    expected.emplace_back(L".window-state.json");
    std::vector<fs::path> got = entries();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(AtomicSave, ReadingTakesASmallRegularFileOnly)
{
    std::ofstream(m_file, std::ios::binary) << "{}";
    auto const small = system::read_regular_file(m_file, 2);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(*small, "{}");
    EXPECT_FALSE(system::read_regular_file(m_file, 1)) << "over the limit";
    EXPECT_FALSE(system::read_regular_file(m_folder, 1000)) << "a folder";
    EXPECT_FALSE(system::read_regular_file(m_folder / L"absent.json", 1000));
    // A device in place of the file is refused before anything is read.
    EXPECT_FALSE(system::read_regular_file(L"\\\\.\\NUL", 1000));
    EXPECT_FALSE(system::read_regular_file(L"\\\\.\\pipe\\uvo-absent", 1000));
}

TEST_F(AtomicSave, SavingMakesTheFolderAndANewFileIsMadeOnlyWhereNoneIs)
{
    auto const deeper = m_folder / L"a" / L"b" / L"f.json";
    ASSERT_TRUE(system::save_file(deeper, "{}"));
    EXPECT_EQ(testing::read_file(deeper), "{}");

    // A download's file: made once, never over an existing one.
    auto const reserved = m_folder / L"export.csv";
    auto const made = system::create_new_file(reserved);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(*made);
    EXPECT_EQ(fs::file_size(reserved), 0u);
    std::ofstream(reserved, std::ios::binary) << "earlier";
    auto const again = system::create_new_file(reserved);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(*again);
    EXPECT_EQ(testing::read_file(reserved), "earlier");
    EXPECT_FALSE(system::create_new_file(m_folder / L"absent" / L"x.csv")) << "a missing folder is an error";
}

TEST(DefaultWindowIcon, TheIconGroupAtTheLargeIconSize)
{
    HMODULE const module = ::GetModuleHandleW(nullptr);
    struct Case {
        int metric;
        std::uint32_t expected;
    } const cases[] = { { 48, 48 }, { 0, 32 }, { -5, 32 }, { 24, 24 } };
    for (auto const& c : cases) {
        auto const image = load_default_window_icon(module, [&](int) { return c.metric; });
        ASSERT_TRUE(image) << c.metric;
        EXPECT_EQ(image->width, c.expected);
        EXPECT_EQ(image->height, c.expected);
        ASSERT_EQ(image->pixels.size(), std::size_t { c.expected } * c.expected * 4);
        // The artwork: a rounded square, transparent in its corners, opaque
        // at its centre.
        EXPECT_EQ(image->pixels[3], 0) << "top-left corner";
        std::size_t const centre = (std::size_t { c.expected } / 2 * c.expected + c.expected / 2) * 4;
        EXPECT_EQ(image->pixels[centre + 3], 0xFF) << "centre";
    }
    auto const system = load_default_window_icon(module);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXICON)));
    EXPECT_FALSE(load_default_window_icon(nullptr));
}

// An icon drawn here: a red colour bitmap whose alpha is all zero, and a mask
// whose left half is set (transparent).
HICON icon_without_alpha(int size)
{
    BITMAPV5HEADER header {};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_RGB;
    void* bits = nullptr;
    HDC const dc = ::GetDC(nullptr);
    HBITMAP const colour = ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, dc);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < size * size; ++i)
        pixels[i] = 0x00FF0000; // BGRA in memory: red, alpha 0
    int const stride = ((size + 15) / 16) * 2;
    std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>(stride * size), 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size / 2; ++x)
            mask_bits[static_cast<std::size_t>(y * stride + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    HBITMAP const mask = ::CreateBitmap(size, size, 1, 1, mask_bits.data());
    ICONINFO info { TRUE, 0, 0, mask, colour };
    HICON const icon = ::CreateIconIndirect(&info);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

TEST(DefaultWindowIcon, WithoutAlphaTheMaskGivesTheOpacityAndMonochromeGivesNone)
{
    HICON const icon = icon_without_alpha(32);
    ASSERT_NE(icon, nullptr);
    auto const image = icon_to_rgba(icon);
    ::DestroyIcon(icon);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 32u);
    for (std::uint32_t x : { 0u, 15u, 16u, 31u }) {
        std::size_t const at = (10 * 32 + x) * 4;
        EXPECT_EQ(image->pixels[at + 0], 0xFF) << x;  // R
        EXPECT_EQ(image->pixels[at + 1], 0x00) << x;  // G
        EXPECT_EQ(image->pixels[at + 2], 0x00) << x;  // B
        EXPECT_EQ(image->pixels[at + 3], x < 16 ? 0x00 : 0xFF) << x;
    }

    std::vector<std::uint8_t> const and_bits(32 * 4, 0x00);
    std::vector<std::uint8_t> const xor_bits(32 * 4, 0xFF);
    HICON const monochrome = ::CreateIcon(nullptr, 32, 32, 1, 1, and_bits.data(), xor_bits.data());
    ASSERT_NE(monochrome, nullptr);
    EXPECT_FALSE(icon_to_rgba(monochrome));
    ::DestroyIcon(monochrome);
}

// A recording handler for the four schemes, registered in the prefix's
// machine-wide classes (Wine's shell reads HKEY_CLASSES_ROOT there): a small
// program that appends its argument to a file. What was registered before
// comes back after the test.
class RecordingHandler : public ::testing::Test {
protected:
    static constexpr wchar_t const* kSchemes[] = { L"http", L"https", L"mailto", L"tel", L"file", L"uvo-refus" };

    struct Saved {
        std::wstring scheme;
        bool existed { false };
        std::wstring command;
    };

    static std::wstring command_key(std::wstring const& scheme)
    {
        return L"Software\\Classes\\" + scheme + L"\\shell\\open\\command";
    }

    void SetUp() override
    {
        m_folder = testing::fresh_temp_folder(L"uvo-opener-");
        ASSERT_FALSE(m_folder.empty());
        m_log = m_folder / L"opened.txt";
        ASSERT_TRUE(::SetEnvironmentVariableW(L"UVO_RECORDER_LOG", m_log.c_str()));
        std::wstring const command = L"\"" + (testing::program_folder() / L"uvo_test_recorder.exe").wstring() + L"\" \"%1\"";
        for (wchar_t const* scheme : kSchemes) {
            Saved saved { scheme, false, {} };
            HKEY existing = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + saved.scheme).c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
                saved.existed = true;
                ::RegCloseKey(existing);
                wchar_t buffer[1024];
                DWORD size = sizeof buffer;
                if (::RegGetValueW(HKEY_LOCAL_MACHINE, command_key(saved.scheme).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS)
                    saved.command = buffer;
            }
            m_saved.push_back(saved);
            HKEY created = nullptr;
            ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, command_key(saved.scheme).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr), ERROR_SUCCESS);
            ::RegSetValueExW(created, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(command.c_str()), static_cast<DWORD>((command.size() + 1) * 2));
            ::RegCloseKey(created);
        }
    }
    void TearDown() override
    {
        for (auto const& saved : m_saved) {
            if (!saved.existed) {
                ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + saved.scheme).c_str());
            } else if (!saved.command.empty()) {
                HKEY key = nullptr;
                if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, command_key(saved.scheme).c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(saved.command.c_str()), static_cast<DWORD>((saved.command.size() + 1) * 2));
                    ::RegCloseKey(key);
                }
            }
        }
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    [[nodiscard]] std::vector<std::string> opened() const
    {
        std::vector<std::string> lines;
        std::string const text = testing::read_file(m_log);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    fs::path m_folder;
    fs::path m_log;
    std::vector<Saved> m_saved;
};

TEST_F(RecordingHandler, TheFourSchemesReachTheirHandlerAndNothingElseDoes)
{
    ShellExecuteOpener opener;
    // Refused before the shell sees them: other schemes, and text that is
    // not a URL (which ShellExecuteW would take for a program or a file).
    for (char const* refused : { "file:///C:/windows/system32/notepad.exe", "uvo-refus://x", "notepad.exe", "C:\\windows\\notepad.exe", "" })
        EXPECT_FALSE(opener.open_url(refused)) << refused;

    // What is opened and what the handler receives: the serialised address,
    // so a non-ASCII domain arrives in Punycode, its "ß" kept (not the
    // "ss" of transitional processing, which names another domain).
    std::vector<std::pair<std::string, std::string>> const urls {
        { "https://exemple.test/chemin?q=1&r=%C3%A9#frag", "https://exemple.test/chemin?q=1&r=%C3%A9#frag" },
        { "http://exemple.test/", "http://exemple.test/" },
        { "mailto:equipe@exemple.test?subject=Bonjour", "mailto:equipe@exemple.test?subject=Bonjour" },
        { "tel:+33123456789", "tel:+33123456789" },
        { "https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/" },
    };
    for (auto const& [url, recorded] : urls)
        ASSERT_TRUE(opener.open_url(url)) << url;
    ASSERT_TRUE(testing::wait_until([&] { return opened().size() >= urls.size(); }, 30'000)) << testing::read_file(m_log);
    ::Sleep(500); // anything refused would have arrived by now too
    std::vector<std::string> got = opened();
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected;
    for (auto const& [url, recorded] : urls)
        expected.push_back(recorded);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace uvo::windows_backend
