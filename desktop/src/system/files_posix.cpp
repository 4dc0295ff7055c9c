// The kept files' reading and writing, and a new file's creation, on POSIX
// systems.
//
// Reading takes a regular file only, and a small one: the file sits in the
// user's folder, but whatever is put in its place (a FIFO, which would block
// the start for good; a link to /dev/zero, which would never end) must cost
// nothing. A FIFO or a device is never opened (stat first, then O_NONBLOCK so
// that one swapped in meanwhile cannot block either, then fstat on what was
// opened).
//
// Writing goes through a temporary file in the target's folder, flushed to
// disk and renamed over the target: a crash leaves the old file or the new
// one, never a torn one. The temporary file is an unnamed O_TMPFILE where the
// file system offers it, given the name ".<file>.XXXXXX" only for the rename;
// elsewhere a named one from mkostemp. Either way a kill can leave a named
// temporary file behind, so each write first removes the stale ones of this
// target: one instance only ever writes the file, so a file of this name is
// never another writer's.
//
// A download's private folder (create_private_folder) is held for the
// download's life with a shared flock on the open folder; what a crash or a
// kill left, unheld, is removed by remove_abandoned_private_folders under
// the rules of files.h, each step on descriptors (openat without following a
// link, the checks on what was opened, unlinkat inside it) so that a link
// planted or a name swapped meanwhile leads nowhere else.

#include <uvo/system/files.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uvo::system {

namespace {

constexpr std::string_view kTemporaryAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporarySuffixLength = 6;

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] int release()
    {
        int const fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// ".<file>." followed by six characters of mkstemp's alphabet.
bool is_temporary_name(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix))
        return false;
    return name.substr(prefix.size()).find_first_not_of(kTemporaryAlphabet) == std::string_view::npos;
}

// Removes the temporary files that an interrupted write of this target left.
void remove_stale_temporaries(std::filesystem::path const& folder, std::string_view prefix)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;  // the write itself will say what is wrong with the folder
    int const dir_fd = ::dirfd(dir);
    while (dirent const* entry = ::readdir(dir)) {
        if (!is_temporary_name(entry->d_name, prefix))
            continue;
        struct stat status {};
        if (::fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            (void)::unlinkat(dir_fd, entry->d_name, 0);  // one left is removed at the next write
    }
    ::closedir(dir);
}

[[nodiscard]] Result<> write_all(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        ssize_t const n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("écriture impossible"));
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0)
        return std::unexpected(Error::from_errno("écriture sur disque impossible"));
    return {};
}

// Gives the unnamed file a temporary name of the target's pattern; empty when
// linking is refused (no /proc, say), in which case nothing was created.
std::string link_unnamed(int fd, std::string const& prefix_path)
{
    std::string source = "/proc/self/fd/";
    source += std::to_string(fd);
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, kTemporaryAlphabet.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix_path;
        for (std::size_t i = 0; i < kTemporarySuffixLength; ++i)
            name.push_back(kTemporaryAlphabet[pick(entropy)]);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

}  // namespace

Result<std::string> read_regular_file(std::filesystem::path const& file, std::size_t limit)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::unexpected(Error::from_errno("lecture impossible"));
    if (!S_ISREG(status.st_mode))
        return fail("lecture refusée : pas un fichier ordinaire");
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(Error::from_errno("lecture impossible"));
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(Error::from_errno("lecture impossible"));
    if (!S_ISREG(status.st_mode))
        return fail("lecture refusée : pas un fichier ordinaire");
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        return fail("lecture refusée : fichier trop grand");

    // The size may change while reading; one byte more than the limit is
    // enough to tell.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t const n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(Error::from_errno("lecture impossible"));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit)
        return fail("lecture refusée : fichier trop grand");
    text.resize(got);
    return text;
}

Result<> write_file_atomically(std::filesystem::path const& file, std::string_view contents)
{
    // The temporary file sits in the target's folder, so that rename() stays
    // within one file system and replaces the target in one step.
    std::filesystem::path const folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // The names are built by appending: GCC 12 warns (-Wrestrict, a false
    // positive of its own) on "literal" + std::string&& in optimised builds.
    std::string prefix = ".";
    prefix += file.filename().string();
    prefix += '.';
    std::string const prefix_path = (folder / prefix).string();
    remove_stale_temporaries(folder, prefix);

    std::string temporary;
    Fd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.get() >= 0) {
        if (auto written = write_all(unnamed.get(), contents); !written)
            return std::unexpected(written.error());
        temporary = link_unnamed(unnamed.get(), prefix_path);
    }
    if (temporary.empty()) {
        // No O_TMPFILE here (or it could not be named): a named file from the start.
        temporary = prefix_path + std::string(kTemporarySuffixLength, 'X');
        Fd named(::mkostemp(temporary.data(), O_CLOEXEC));
        if (named.get() < 0)
            return std::unexpected(Error::from_errno("fichier temporaire impossible à créer"));
        if (auto written = write_all(named.get(), contents); !written) {
            ::unlink(temporary.c_str());
            return std::unexpected(written.error());
        }
        if (::close(named.release()) != 0) {
            int const code = errno;
            ::unlink(temporary.c_str());
            return std::unexpected(Error::from_errno("écriture impossible", code));
        }
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int const code = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(Error::from_errno("remplacement du fichier impossible", code));
    }
    // Makes the rename itself durable; the new content is complete either way.
    int const folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        (void)::fsync(folder_fd); // a folder that cannot be synced still holds a whole file
        ::close(folder_fd);
    }
    return {};
}

Result<bool> create_new_file(std::filesystem::path const& file)
{
    // O_EXCL with O_CREAT: a link of that name, even a dangling one, counts
    // as taken and is never followed.
    int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST)
        return false;
    return std::unexpected(Error::from_errno("fichier impossible à créer"));
}

Result<std::filesystem::path> create_private_folder(std::filesystem::path const& parent, std::string_view prefix)
{
    // mkdtemp makes the folder 0700, under a name no one had.
    std::string pattern = (parent / std::string(prefix)).string();
    pattern.append(kTemporarySuffixLength, 'X');
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(Error::from_errno("dossier privé impossible à créer dans " + parent.string()));
    return std::filesystem::path(pattern);
}

Result<FolderHold> hold_private_folder(std::filesystem::path const& folder)
{
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_SH) != 0)
        return std::unexpected(Error::from_errno("dossier privé " + folder.string() + " impossible à tenir"));
    return FolderHold(new int(fd.release()), [](void const* held) {
        auto const* folder_fd = static_cast<int const*>(held);
        ::close(*folder_fd); // drops the lock
        delete folder_fd;
    });
}

namespace {

// The names in the open folder `folder_fd` but "." and "..", or nothing
// when it cannot be read.
std::vector<std::string> names_in(int folder_fd)
{
    std::vector<std::string> names;
    int const listed = ::dup(folder_fd);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return names;
    }
    while (dirent const* entry = ::readdir(dir)) {
        std::string_view const name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes the folder `name` of `parent_fd` and its files when it is an
// abandoned private folder (remove_abandoned_private_folders).
bool remove_when_abandoned(int parent_fd, std::string const& name)
{
    // Opened without following a link, then judged by what was opened.
    Fd const folder(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0)
        return false;
    if (status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700)
        return false;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return false; // held: a download under way
    auto const files = names_in(folder.get());
    for (auto const& file : files) {
        struct stat file_status {};
        if (::fstatat(folder.get(), file.c_str(), &file_status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file_status.st_mode)
            || file_status.st_uid != ::geteuid())
            return false; // not what a download leaves: left whole
    }
    for (auto const& file : files) {
        if (::unlinkat(folder.get(), file.c_str(), 0) != 0)
            return false;
    }
    // The name goes only while it still is the folder emptied.
    struct stat named {};
    if (::fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != status.st_dev || named.st_ino != status.st_ino)
        return false;
    return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

unsigned remove_abandoned_private_folders(std::filesystem::path const& parent, std::string_view prefix)
{
    Fd const parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent_fd.get() < 0)
        return 0;
    unsigned removed = 0;
    for (auto const& name : names_in(parent_fd.get())) {
        if (is_temporary_name(name, prefix) && remove_when_abandoned(parent_fd.get(), name))
            ++removed;
    }
    return removed;
}

Result<bool> move_without_replacing(std::filesystem::path const& from, std::filesystem::path const& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return std::unexpected(Error::from_errno("déplacement vers " + to.string() + " impossible"));
#endif
    // Where renameat2 is missing or the file system refuses the flag: link()
    // never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        return std::unexpected(Error::from_errno("déplacement vers " + to.string() + " impossible"));
    }
    (void)::unlink(from.c_str()); // the file is in place; an old name left is removed with its folder
    return true;
}

Result<bool> remove_empty_file(std::filesystem::path const& file)
{
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return true;
        return std::unexpected(Error::from_errno(file.string()));
    }
    if (!S_ISREG(status.st_mode) || status.st_size != 0 || status.st_uid != ::geteuid())
        return false;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(Error::from_errno("suppression de " + file.string() + " impossible"));
    return true;
}

Result<> make_private_folder(std::filesystem::path const& folder, unsigned mode)
{
    std::string const path = folder.string();
    if (path.empty())
        return fail("dossier sans nom");
    // Each missing folder from the top, with the mode; EEXIST leaves an
    // existing one as it is (only the last is made private).
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string const prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return std::unexpected(Error::from_errno("dossier " + prefix + " impossible à créer"));
        if (slash == std::string::npos)
            break;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(Error::from_errno("dossier " + path));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(Error::from_errno("dossier " + path));
    if (status.st_uid != ::geteuid())
        return fail("dossier " + path + " : appartient à un autre utilisateur");
    // The umask may have taken bits from a new one; an old one may grant
    // others what it should not.
    if ((status.st_mode & 07777) != mode && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        return std::unexpected(Error::from_errno("dossier " + path + " impossible à rendre privé"));
    return {};
}

}  // namespace uvo::system
