// The kept files' reading and writing, and a new file's creation, on
// Windows.
//
// Reading takes a regular file on a disk only, and a small one: whatever is
// put in its place (a link to a pipe or a device) is refused before a byte is
// read (GetFileType), and a file larger than the limit is refused unread.
//
// Writing: the new content goes to a temporary file in the same folder
// (".<file>.<process id>-<counter>.tmp"), is flushed to disk, and the
// temporary file is then renamed over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Within one volume
// that is a single rename, so a crash leaves the old file or the new one;
// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk. A write
// killed half-way can leave its temporary file: each write first removes the
// stale ones of its target (one instance only ever writes the file).
//
// ReplaceFileW is not used: it fails when the target does not exist yet (the
// first save), and it carries the old file's attributes, streams and
// security over, with failure modes that can leave the target renamed away
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT). A plain file of ours needs none of that.

#include <uvo/system/files.h>
#include "win32_failure.h"

#include <windows.h>
#include <sddl.h>

#include <climits>
#include <system_error>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace uvo::system {

namespace {

// Closes a file handle when it goes out of scope.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~FileHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            (void)::CloseHandle(m_handle); // nothing to do about a failed close of a read
    }
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;
    [[nodiscard]] HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Removes the temporary files that an interrupted write of this target left.
void remove_stale_temporaries(std::filesystem::path const& folder, std::wstring const& prefix)
{
    std::wstring const pattern = (folder / (prefix + L"*.tmp")).wstring();
    WIN32_FIND_DATAW found {};
    HANDLE const search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return; // none, or the write itself will say what is wrong with the folder
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            (void)::DeleteFileW((folder / found.cFileName).wstring().c_str()); // one that stays is only clutter
    } while (::FindNextFileW(search, &found) != 0);
    (void)::FindClose(search);
}

}  // namespace

Result<std::string> read_regular_file(std::filesystem::path const& file, std::size_t limit)
{
    DWORD const attributes = ::GetFileAttributesW(file.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return win32_failure("lecture impossible", ::GetLastError());
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return fail("lecture refusée : pas un fichier ordinaire");
    FileHandle const handle(::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE)
        return win32_failure("lecture impossible", ::GetLastError());
    // What was opened, whatever the path led to: a pipe or a character
    // device could block a read.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK)
        return fail("lecture refusée : pas un fichier ordinaire");
    LARGE_INTEGER size {};
    if (::GetFileSizeEx(handle.get(), &size) == 0)
        return win32_failure("lecture impossible", ::GetLastError());
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit)
        return fail("lecture refusée : fichier trop grand");

    // The size may change while reading; one byte more than the limit is
    // enough to tell.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        std::size_t const wanted = text.size() - got;
        DWORD const chunk = wanted > INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(wanted);
        DWORD read = 0;
        if (::ReadFile(handle.get(), text.data() + got, chunk, &read, nullptr) == 0)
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
    std::wstring const prefix = L"." + file.filename().wstring() + L".";
    remove_stale_temporaries(folder, prefix);
    // The process id and a counter keep concurrent writers of the same file
    // apart; CREATE_NEW never opens somebody else's file.
    static unsigned s_counter = 0;
    std::wstring const temporary = (folder / (prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++s_counter) + L".tmp")).wstring();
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

Result<bool> create_new_file(std::filesystem::path const& file)
{
    // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT
    // keeps a link of that name from being followed.
    HANDLE const handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        (void)::CloseHandle(handle); // nothing was written
        return true;
    }
    DWORD const code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        return false;
    return win32_failure("fichier impossible à créer", code);
}

namespace {

// "D:P(A;OICI;FA;;;<this user's SID>)": this user alone, for the folder and
// what is made in it, nothing inherited from above.
[[nodiscard]] Result<std::wstring> private_access_list()
{
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
        return win32_failure("OpenProcessToken", ::GetLastError());
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size); // asks for the size only
    std::vector<BYTE> user(size);
    BOOL const got = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    DWORD const code = ::GetLastError();
    (void)::CloseHandle(token); // nothing to do about a failed close
    if (!got)
        return win32_failure("GetTokenInformation", code);
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER const*>(user.data())->User.Sid, &sid) == 0)
        return win32_failure("ConvertSidToStringSidW", ::GetLastError());
    std::wstring text = L"D:P(A;OICI;FA;;;";
    text += sid;
    text += L")";
    (void)::LocalFree(sid); // nothing to do about a failed free
    return text;
}

}  // namespace

Result<std::filesystem::path> create_private_folder(std::filesystem::path const& parent, std::string_view prefix)
{
    auto access = private_access_list();
    if (!access)
        return std::unexpected(access.error());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(access->c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0)
        return win32_failure("ConvertStringSecurityDescriptorToSecurityDescriptorW", ::GetLastError());
    SECURITY_ATTRIBUTES attributes { sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE };
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i)
            name.push_back(alphabet[pick(entropy)]);
        std::filesystem::path const folder = parent / name;
        if (::CreateDirectoryW(folder.c_str(), &attributes) != 0) {
            (void)::LocalFree(descriptor); // nothing to do about a failed free
            return folder;
        }
        code = ::GetLastError();
    }
    (void)::LocalFree(descriptor); // nothing to do about a failed free
    return win32_failure("dossier privé impossible à créer dans " + parent.string(), code);
}

Result<FolderHold> hold_private_folder(std::filesystem::path const&)
{
    return FolderHold {};
}

unsigned remove_abandoned_private_folders(std::filesystem::path const&, std::string_view)
{
    // A private folder here is private by its access list: telling one of
    // ours from one with the same name and another list is left undone.
    return 0;
}

Result<bool> move_without_replacing(std::filesystem::path const& from, std::filesystem::path const& to)
{
    // Without MOVEFILE_REPLACE_EXISTING any existing name, a link's
    // included, fails the move; without MOVEFILE_COPY_ALLOWED it stays one
    // rename on one volume.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    DWORD const code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return false;
    return win32_failure("déplacement vers " + to.string() + " impossible", code);
}

Result<bool> remove_empty_file(std::filesystem::path const& file)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) == 0) {
        DWORD const code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return true;
        return win32_failure(file.string(), code);
    }
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 || data.nFileSizeHigh != 0 || data.nFileSizeLow != 0)
        return false;
    if (::DeleteFileW(file.c_str()) == 0) {
        DWORD const code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            return win32_failure("suppression de " + file.string() + " impossible", code);
    }
    return true;
}

Result<> make_private_folder(std::filesystem::path const& folder, unsigned)
{
    // A folder under the user's profile inherits its access list, which
    // grants the user, the administrators and the system alone.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("dossier " + folder.string() + " impossible à créer : " + error.message());
    return {};
}

}  // namespace uvo::system
