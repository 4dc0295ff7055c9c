#include "system_opener.h"

#include "win32_text.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

namespace uvo::windows_backend {

namespace {

constexpr std::array<std::string_view, 4> kOpenedSchemes { "http", "https", "mailto", "tel" };

void shell_execute(std::wstring const& url)
{
    HRESULT const com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The result is discarded: a missing handler or a refusal shows nothing.
    (void)::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com))
        ::CoUninitialize();
}

}  // namespace

Result<> ShellExecuteOpener::open_url(std::string const& url_text)
{
    auto parsed = url::parse(url_text);
    if (!parsed)
        return fail("adresse illisible: " + parsed.error().reason);
    std::string const scheme(parsed->scheme());
    if (std::find(kOpenedSchemes.begin(), kOpenedSchemes.end(), scheme) == kOpenedSchemes.end())
        return fail("schéma non transmis au système: " + scheme);
    std::wstring url = widen(parsed->href());
    try {
        std::thread(shell_execute, std::move(url)).detach();
    } catch (std::system_error const& e) {
        return fail(std::string("ouverture impossible: ") + e.what());
    }
    return {};
}

Result<> ShellExecuteOpener::open_file(std::filesystem::path const&)
{
    return fail("ouverture de fichier non prise en charge sous Windows");
}

Result<> ShellExecuteOpener::show_in_folder(std::filesystem::path const&)
{
    return fail("affichage dans le dossier non pris en charge sous Windows");
}

}  // namespace uvo::windows_backend
