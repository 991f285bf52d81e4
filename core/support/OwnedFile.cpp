#include "core/support/OwnedFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Users.h"

namespace {

void setError(std::string* errorText, const std::string& text) {
    if (errorText) *errorText = text;
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads at most `maxBytes` from `fd` into `content` (untouched on failure,
// with the reason in *why).
bool readUpTo(int fd, size_t maxBytes, std::string& content, std::string* why) {
    std::string text;
    char buffer[4096];
    while (text.size() < maxBytes) {
        const size_t want = std::min(sizeof buffer, maxBytes - text.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setError(why, std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    content.swap(text);
    return true;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// A folder whose entries only root or this process's user can change.
bool isTrustedFolder(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

// Opens the folder at the absolute `path` one component at a time. A link
// on the way is followed only when it lies in a folder that nobody but root
// or this process's user can change; any other link stops the walk (ELOOP),
// so a link planted in a user's folder or in /tmp is never followed.
int openFolderSafely(const std::string& path, int depth = 0) {
    if (path.empty() || path[0] != '/' || depth > 16) {
        errno = depth > 16 ? ELOOP : EINVAL;
        return -1;
    }
    const std::vector<std::string> parts = components(path);
    Fd fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    std::string walked;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        if (name == ".") continue;
        if (name == "..") {
            errno = EINVAL;
            return -1;
        }
        struct stat st;
        if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        walked += "/" + name;
        if (S_ISLNK(st.st_mode)) {
            if (!isTrustedFolder(fd.get())) {
                errno = ELOOP;
                return -1;
            }
            char resolved[PATH_MAX];
            if (!::realpath(walked.c_str(), resolved)) return -1;
            std::string rest = resolved;
            for (size_t j = i + 1; j < parts.size(); ++j) rest += "/" + parts[j];
            return openFolderSafely(rest, depth + 1);
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        const int next = ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        fd.reset(next);
    }
    return fd.release();
}

// Splits an absolute path into its folder, opened safely, and its last name.
bool openParent(const std::string& path, Fd& parent, std::string& leaf) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    if (p.empty() || p[0] != '/' || slash == std::string::npos || slash + 1 >= p.size()) {
        errno = EINVAL;
        return false;
    }
    leaf = p.substr(slash + 1);
    if (leaf == "." || leaf == "..") {
        errno = EINVAL;
        return false;
    }
    parent.reset(openFolderSafely(slash == 0 ? std::string("/") : p.substr(0, slash)));
    return parent.get() >= 0;
}

// Empties the folder open at `fd` (closed here), depth first; entries are
// opened relative to their folder without following links.
bool emptyFolder(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    int savedErrno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            ok = false;
            savedErrno = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !emptyFolder(child) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                ok = false;
                savedErrno = errno;
            }
        } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
            ok = false;
            savedErrno = errno;
        }
    }
    ::closedir(dir);
    if (!ok) errno = savedErrno;
    return ok;
}

}  // namespace

OwnedFile::Owner OwnedFile::consoleUser() {
    Owner owner;
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    if (platform::Users::consoleUser(uid, name, gid)) {
        owner.valid = true;
        owner.uid = uid;
        owner.gid = gid;
    }
    return owner;
}

bool OwnedFile::ensureFolder(const std::string& path, const Owner& owner) {
    Fd parent;
    std::string leaf;
    if (!openParent(path, parent, leaf)) {
        if (errno != ENOENT) return false;
        // Make the missing parents first, then try again.
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || slash == 0 || !ensureFolder(p.substr(0, slash), owner)) {
            return false;
        }
        if (!openParent(path, parent, leaf)) return false;
    }
    struct stat st;
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    if (::mkdirat(parent.get(), leaf.c_str(), 0755) != 0) {
        // Another process may have made it meanwhile.
        return errno == EEXIST && ::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    Fd fd(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    if (owner.valid) {
        // Fails harmlessly when an unprivileged process names another user.
        int ignored = ::fchown(fd.get(), owner.uid, owner.gid);
        (void)ignored;
    }
    ::fchmod(fd.get(), 0755);
    return true;
}

bool OwnedFile::read(const std::string& path, std::string& content, size_t maxBytes) {
    Fd parent;
    std::string leaf;
    if (!openParent(path, parent, leaf)) return false;
    Fd fd(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return readUpTo(fd.get(), maxBytes, content, nullptr);
}

bool OwnedFile::readOwned(const std::string& path, const std::vector<uid_t>& owners, std::string& content,
                          size_t maxBytes, std::string* why) {
    Fd fd(openForReading(path, owners, why));
    return fd.get() >= 0 && readUpTo(fd.get(), maxBytes, content, why);
}

int OwnedFile::openForReading(const std::string& path, const std::vector<uid_t>& owners, std::string* why) {
    Fd parent;
    std::string leaf;
    if (!openParent(path, parent, leaf)) {
        setError(why, errno == ELOOP ? "its folder is reached through a link" : std::strerror(errno));
        return -1;
    }
    Fd fd(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        setError(why, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        setError(why, std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(why, "it is not a regular file");
        return -1;
    }
    if (st.st_nlink != 1) {
        setError(why, "it has more than one name");
        return -1;
    }
    if (std::find(owners.begin(), owners.end(), st.st_uid) == owners.end()) {
        setError(why, "it belongs to another user");
        return -1;
    }
    return fd.release();
}

bool OwnedFile::write(const std::string& path, const std::string& content, mode_t mode, const Owner& owner,
                      std::string* errorText) {
    Fd parent;
    std::string leaf;
    if (!openParent(path, parent, leaf)) {
        setError(errorText, std::strerror(errno));
        return false;
    }
    Fd fd(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode & 0777));
    if (fd.get() < 0) {
        setError(errorText, std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        setError(errorText, "not a regular file of its own");
        return false;
    }
    if (st.st_uid != ::geteuid() && !(owner.valid && st.st_uid == owner.uid)) {
        setError(errorText, "the file belongs to another user");
        return false;
    }
    bool ok = ::ftruncate(fd.get(), 0) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok) setError(errorText, std::strerror(errno));
    if (ok && ::fchmod(fd.get(), mode & 0777) != 0) {
        ok = false;
        setError(errorText, std::strerror(errno));
    }
    if (ok && owner.valid && (st.st_uid != owner.uid || st.st_gid != owner.gid)) {
        // Giving the file away needs root; for the same user it is a no-op.
        int ignored = ::fchown(fd.get(), owner.uid, owner.gid);
        (void)ignored;
    }
    if (::close(fd.release()) != 0) ok = false;
    return ok;
}

bool OwnedFile::removeTree(const std::string& path) {
    Fd parent;
    std::string leaf;
    if (!openParent(path, parent, leaf)) return errno == ENOENT;
    struct stat st;
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 || errno == ENOENT;
    }
    const int fd = ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!emptyFolder(fd)) return false;
    return ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}
