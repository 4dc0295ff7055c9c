// Where things live. A private folder of the user, created 0700 when missing;
// a folder that is a symbolic link, belongs to someone else or grants any
// group or other permission is refused, since whoever controls it could
// impersonate the running instance. It holds:
//  - <identifier>-sim, the instance lock (claim.cpp);
//  - <identifier>-sic, the hand-over endpoint, a Unix stream socket, or a
//    symbolic link to it (rendezvous.cpp).
// With $XDG_RUNTIME_DIR (absolute), the folder is $XDG_RUNTIME_DIR/<identifier>
// and the socket sits in it. Without, a fixed name under /tmp would be
// anyone's to take first (a folder of another user there would stop the app
// for good), so the folder is <cache>/<identifier>/instance in the user's own
// cache folder ($XDG_CACHE_HOME, else ~/.cache), where only the user creates
// anything, and the socket lives in a fresh mkdtemp folder
// /tmp/<identifier>-XXXXXX (socket paths must be short; a home folder may sit
// on a file system without sockets), which the link names. Without a cache
// folder either (no HOME, no password entry), the last resort is the old
// /tmp/<identifier>-<uid>.
//
// On each failure: the folder cannot be made, opened or is not private:
// prepare_private_folder returns the error, and the launcher stops with it,
// since it could not keep the rule.

#include <uvo/instance/paths.h>

#include <uvo/instance/unique_fd.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace uvo::instance {

namespace {

// Creates each missing folder of `path` below an existing one, 0700.
[[nodiscard]] Result<> make_folders(std::string const& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string const prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(Error::from_errno("dossier " + prefix));
        if (slash == std::string::npos)
            return {};
    }
}

// A folder of this user that no one else may enter: no link, owned by `uid`,
// no group or other permission. `fd` is open on it.
[[nodiscard]] Result<> check_private(int fd, std::string const& folder, uid_t uid, bool fix_mode)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(Error::from_errno("dossier " + folder));
    if (status.st_uid != uid)
        return fail("dossier " + folder + ": appartient à un autre utilisateur");
    if (fix_mode && (status.st_mode & 07777) != 0700) {
        // The umask may have taken bits away; never adds any.
        if (::fchmod(fd, 0700) != 0)
            return std::unexpected(Error::from_errno("dossier " + folder));
        status.st_mode = (status.st_mode & ~07777) | 0700;
    }
    if ((status.st_mode & 077) != 0)
        return fail("dossier " + folder + ": accessible à d'autres utilisateurs");
    return {};
}

[[nodiscard]] Result<UniqueFd> open_folder(std::string const& folder)
{
    // O_NOFOLLOW refuses a link in the last component; the checks are made
    // on the folder actually opened.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR)
            return fail("dossier " + folder + ": n'est pas un dossier (lien refusé)");
        return std::unexpected(Error::from_errno("dossier " + folder));
    }
    return fd;
}

// $XDG_CACHE_HOME when absolute, else ~/.cache from $HOME or the password
// database; empty when none is known.
std::string user_cache_folder(uid_t uid)
{
    char const* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return cache;
    char const* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache";
    std::vector<char> buffer(16 * 1024);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + "/.cache";
    return {};
}

}  // namespace

GuardConfig config_from_environment(std::string_view identifier)
{
    GuardConfig config;
    config.identifier = std::string(identifier);
    config.uid = ::getuid();
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"))
        config.runtime_dir = runtime;
    config.cache_home = user_cache_folder(config.uid);
    char const* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (token == nullptr || *token == '\0')
        token = std::getenv("DESKTOP_STARTUP_ID");
    if (token != nullptr)
        config.activation_token = token;
    return config;
}

Result<InstancePaths> prepare_private_folder(GuardConfig const& config)
{
    InstancePaths paths;
    bool created = false;
    if (!config.runtime_dir.empty() && config.runtime_dir.front() == '/') {
        paths.folder = config.runtime_dir + "/" + config.identifier;
        created = ::mkdir(paths.folder.c_str(), 0700) == 0;
        if (!created && errno != EEXIST)
            return std::unexpected(Error::from_errno("dossier " + paths.folder));
    } else if (!config.cache_home.empty() && config.cache_home.front() == '/') {
        // Only this user can create a folder in their own cache folder; a
        // fixed name under /tmp could be taken first by anyone.
        paths.folder = config.cache_home + "/" + config.identifier + "/instance";
        paths.linked = true;
        if (::mkdir(paths.folder.c_str(), 0700) == 0) {
            created = true;
        } else if (errno == ENOENT) {
            auto made = make_folders(paths.folder);
            if (!made)
                return std::unexpected(made.error());
            created = true;
        } else if (errno != EEXIST) {
            return std::unexpected(Error::from_errno("dossier " + paths.folder));
        }
    } else {
        paths.folder = config.fallback_parent + "/" + config.identifier + "-" + std::to_string(config.uid);
        created = ::mkdir(paths.folder.c_str(), 0700) == 0;
        if (!created && errno != EEXIST)
            return std::unexpected(Error::from_errno("dossier " + paths.folder));
    }
    auto fd = open_folder(paths.folder);
    if (!fd)
        return std::unexpected(fd.error());
    auto checked = check_private(fd->get(), paths.folder, config.uid, created);
    if (!checked)
        return std::unexpected(checked.error());
    paths.lock = paths.folder + "/" + config.identifier + "-sim";
    paths.rendezvous = paths.folder + "/" + config.identifier + kEndpointSuffix;
    if (!paths.linked)
        paths.endpoint = paths.rendezvous;
    return paths;
}

bool is_private_folder_of(std::string const& folder, uid_t uid)
{
    auto fd = open_folder(folder);
    return fd && check_private(fd->get(), folder, uid, false);
}

}  // namespace uvo::instance
