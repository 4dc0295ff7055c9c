// Reading a small file, and its atomic replacement, on Windows. Reading takes
// a disk file only (GetFileType), of at most the given size. Replacement: the new content goes to
// a temporary file in the same folder, is flushed to disk, and the temporary
// file is then renamed over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Within one volume
// that is a single rename, so a crash leaves the old file or the new one;
// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk.
//
// ReplaceFileW is not used: it fails when the target does not exist yet (the
// first save), and it carries the old file's attributes, streams and
// security over, with failure modes that can leave the target renamed away
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT). A plain file of ours needs none of that.

#include <uvo/core/window_state.h>

#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>

namespace uvo::core {

namespace {

[[nodiscard]] std::unexpected<Error> win32_failure(std::string_view what, DWORD code)
{
    return std::unexpected(Error::from_text(std::string(what) + ": erreur Windows " + std::to_string(code)));
}

}  // namespace

Result<std::string> read_regular_file(std::filesystem::path const& file, std::size_t limit)
{
    // Opening a directory fails without FILE_FLAG_BACKUP_SEMANTICS; a pipe,
    // a console or a device opens, and GetFileType tells before any read.
    HANDLE const handle = ::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return win32_failure("lecture impossible", ::GetLastError());
    struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } const closer { handle };
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return fail("lecture refusée : pas un fichier ordinaire");
    LARGE_INTEGER size {};
    if (::GetFileSizeEx(handle, &size) == 0)
        return win32_failure("lecture impossible", ::GetLastError());
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit)
        return fail("lecture refusée : fichier trop grand");

    // The size may change while reading; one byte more than the limit is
    // enough to tell.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        std::size_t const want = text.size() - got;
        DWORD const chunk = want > INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(want);
        DWORD read = 0;
        if (::ReadFile(handle, text.data() + got, chunk, &read, nullptr) == 0)
            return win32_failure("lecture impossible", ::GetLastError());
        if (read == 0)
            break;
        got += read;
    }
    if (got > limit)
        return fail("lecture refusée : fichier trop grand");
    text.resize(got);
    return text;
}

Result<> write_file_atomically(std::filesystem::path const& file, std::string_view contents)
{
    std::filesystem::path const folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(L".");
    // The process id and a counter keep concurrent writers of the same file
    // apart; CREATE_NEW never opens somebody else's file.
    static unsigned s_counter = 0;
    std::wstring const temporary = (folder / (L"." + file.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId())
                                              + L"-" + std::to_wstring(++s_counter) + L".tmp")).wstring();
    HANDLE const handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return win32_failure("fichier temporaire impossible à créer", ::GetLastError());

    auto abandon = [&](std::string_view what) {
        DWORD const code = ::GetLastError();
        ::CloseHandle(handle);
        ::DeleteFileW(temporary.c_str());
        return win32_failure(what, code);
    };
    std::string_view rest = contents;
    while (!rest.empty()) {
        DWORD const chunk = rest.size() > INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(rest.size());
        DWORD written = 0;
        if (::WriteFile(handle, rest.data(), chunk, &written, nullptr) == 0 || written == 0)
            return abandon("écriture impossible");
        rest.remove_prefix(written);
    }
    if (::FlushFileBuffers(handle) == 0)
        return abandon("écriture sur disque impossible");
    if (::CloseHandle(handle) == 0) {
        DWORD const code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return win32_failure("écriture impossible", code);
    }
    if (::MoveFileExW(temporary.c_str(), file.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        DWORD const code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return win32_failure("remplacement du fichier impossible", code);
    }
    return {};
}

}  // namespace uvo::core
