#include "system_opener.h"

#include "process.h"
#include "win32_text.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <system_error>
#include <thread>
#include <utility>

namespace uvo::windows_backend {

namespace {

constexpr std::array<std::string_view, 4> kOpenedSchemes { "http", "https", "mailto", "tel" };

// Programs, scripts, installers, shortcuts and the other types Windows'
// attachment manager holds for high risk: none of them opens on a click
// even where AssocIsDangerous knows nothing of them (Wine's says no to all).
constexpr std::wstring_view kDangerousExtensions[] {
    L".ade", L".adp", L".app", L".application", L".appref-ms", L".appx", L".appxbundle", L".bas", L".bat",
    L".cer", L".chm", L".cmd", L".cnt", L".com", L".cpl", L".crt", L".csh", L".der", L".diagcab", L".exe",
    L".fxp", L".gadget", L".grp", L".hlp", L".hpj", L".hta", L".inf", L".ins", L".isp", L".its", L".jar",
    L".js", L".jse", L".ksh", L".library-ms", L".lnk", L".mad", L".mda", L".mdb", L".mde", L".msc", L".msh",
    L".msi", L".msix", L".msixbundle", L".msp", L".mst", L".ocx", L".pif", L".plg", L".prf", L".prg",
    L".ps1", L".ps1xml", L".ps2", L".psc1", L".psc2", L".reg", L".scf", L".scr", L".sct", L".search-ms",
    L".settingcontent-ms", L".shb", L".shs", L".sys", L".url", L".vb", L".vbe", L".vbs", L".vsmacros", L".ws",
    L".wsc", L".wsf", L".wsh", L".xnk",
};

// Runs `body` on a thread of its own in a single-threaded apartment.
template<typename Body>
Result<> on_shell_thread(Body body)
{
    try {
        std::thread([body = std::move(body)] {
            HRESULT const com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            body();
            if (SUCCEEDED(com))
                ::CoUninitialize();
        }).detach();
    } catch (std::system_error const& e) {
        return fail(std::string("ouverture impossible: ") + e.what());
    }
    return {};
}

void open_folder_of(std::wstring const& file)
{
    std::wstring const folder = std::filesystem::path(file).parent_path().wstring();
    // The result is discarded: without a folder view there is nothing to show.
    (void)::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void select_in_folder(FolderSelection select, std::wstring const& file)
{
    PIDLIST_ABSOLUTE item = nullptr;
    HRESULT shown = ::SHParseDisplayName(file.c_str(), nullptr, &item, 0, nullptr);
    if (SUCCEEDED(shown)) {
        shown = select(item);
        ::CoTaskMemFree(item);
    }
    if (FAILED(shown))
        open_folder_of(file);
}

HRESULT select_in_explorer(PCIDLIST_ABSOLUTE item)
{
    // With no child items, the one item is the file to select in its folder.
    return ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
}

// The final path of the existing regular file `file` names, or why it is
// refused: a relative path, a device, a stream, a folder, a link.
Result<std::wstring> regular_file(std::filesystem::path const& file)
{
    std::wstring const given = without_extended_length_prefix(file.wstring());
    if (!file.is_absolute() || given.starts_with(L"\\\\.\\") || given.starts_with(L"\\\\?\\"))
        return fail("chemin refusé: " + file.string());
    // A colon past the drive's names a stream ("note.txt:x.exe").
    if (given.find(L':', 2) != std::wstring::npos)
        return fail("chemin refusé: " + file.string());
    HANDLE const handle = ::CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::unexpected(win32_error(file.string()));
    BY_HANDLE_FILE_INFORMATION information {};
    bool const regular = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &information) != 0
        && (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = 0;
    if (regular) {
        length = ::GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length >= final_path.size()) {
            final_path.resize(length);
            length = ::GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        }
    }
    DWORD const code = ::GetLastError();
    ::CloseHandle(handle);
    if (!regular)
        return fail("pas un fichier ordinaire: " + file.string());
    if (length == 0 || length >= final_path.size())
        return std::unexpected(win32_error(file.string(), code));
    final_path.resize(length);
    return without_extended_length_prefix(final_path);
}

}  // namespace

bool is_dangerous_type(std::wstring const& file_name)
{
    if (::AssocIsDangerous(file_name.c_str()))
        return true;
    std::wstring extension = std::filesystem::path(file_name).extension().wstring();
    std::ranges::transform(extension, extension.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return std::ranges::find(kDangerousExtensions, extension) != std::ranges::end(kDangerousExtensions);
}

ShellExecuteOpener::ShellExecuteOpener()
    : m_select(&select_in_explorer)
{
}

ShellExecuteOpener::ShellExecuteOpener(FolderSelection select)
    : m_select(select)
{
}

Result<> ShellExecuteOpener::open_url(std::string const& url_text)
{
    auto parsed = url::parse(url_text);
    if (!parsed)
        return fail("adresse illisible: " + parsed.error().reason);
    std::string const scheme(parsed->scheme());
    if (std::find(kOpenedSchemes.begin(), kOpenedSchemes.end(), scheme) == kOpenedSchemes.end())
        return fail("schéma non transmis au système: " + scheme);
    return on_shell_thread([url = widen(parsed->href())] {
        // The result is discarded: a missing handler or a refusal shows nothing.
        (void)::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    });
}

Result<> ShellExecuteOpener::open_file(std::filesystem::path const& file)
{
    auto path = regular_file(file);
    if (!path)
        return std::unexpected(path.error());
    if (is_dangerous_type(*path))
        return on_shell_thread([select = m_select, path = std::move(*path)] { select_in_folder(select, path); });
    return on_shell_thread([path = std::move(*path)] {
        std::wstring const folder = std::filesystem::path(path).parent_path().wstring();
        // The default verb, as a double click in Explorer; the Mark of the
        // Web's check is the shell's. The result is discarded: a type
        // without a program shows nothing.
        (void)::ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL);
    });
}

Result<> ShellExecuteOpener::show_in_folder(std::filesystem::path const& file)
{
    auto path = regular_file(file);
    if (!path)
        return std::unexpected(path.error());
    return on_shell_thread([select = m_select, path = std::move(*path)] { select_in_folder(select, path); });
}

}  // namespace uvo::windows_backend
