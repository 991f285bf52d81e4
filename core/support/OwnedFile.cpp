/*
 * Reads, writes, makes and removes files and folders without letting a link swap the object acted
 * on. Each path-based operation splits the absolute path with openParent: the folder part is
 * opened through platform::openFolderUnderRule, and the last name is handled only through *at
 * calls relative to that descriptor, with no link followed. Files are judged by fstat of what was
 * actually opened. write and openUnderRule pass a FileRule of accepted owners to
 * platform::openUnderRule. removeTree walks folders depth first through emptyFolder.
 */
#include "core/support/OwnedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/RegularFile.h"
#include "platform/ScopedFd.h"
#include "platform/Users.h"

namespace {

// A null errorText is allowed and then nothing is recorded.
void setError(std::string* errorText, const std::string& text) {
    if (errorText) *errorText = text;
}

typedef platform::ScopedFd Fd;

// Reads at most `maxBytes` from `fd` into `content` (untouched on failure,
// with the reason in *why).
bool readUpTo(int fd, size_t maxBytes, std::string& content, std::string* why) {
    // Bytes collect in a local string and are swapped into content only on success, so a failed
    // read leaves content as it was. Interrupted reads are retried. Example: maxBytes 2 on a file
    // holding "2nd" asks for min(4096, 2) = 2 bytes, gets "2n", and the loop ends. With maxBytes 0
    // content becomes empty and the result is true.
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

// Splits an absolute path into its folder, opened safely, and its last name.
bool openParent(const std::string& path, Fd& parent, std::string& leaf) {
    // Trailing slashes are dropped but a lone "/" is kept. Example: "/tmp/a/b/c/" gives parent
    // "/tmp/a/b" and leaf "c", and "/x" gives parent "/". An empty, relative or bare "/" path
    // fails with EINVAL.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    if (p.empty() || p[0] != '/' || slash == std::string::npos || slash + 1 >= p.size()) {
        errno = EINVAL;
        return false;
    }
    leaf = p.substr(slash + 1);
    // These two are refused so the leaf always names an entry inside the opened parent, never the
    // parent itself or the folder above it.
    if (leaf == "." || leaf == "..") {
        errno = EINVAL;
        return false;
    }
    // A negative descriptor means failure; callers then look at errno, and ensureFolder treats
    // ENOENT as a missing parent to make.
    parent.reset(platform::openFolderUnderRule(slash == 0 ? std::string("/") : p.substr(0, slash), nullptr));
    return parent.get() >= 0;
}

// Empties the folder open at `fd` (closed here), depth first; entries are
// opened relative to their folder without following links.
bool emptyFolder(int fd) {
    // On success the directory stream owns fd and closedir closes it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // The walk keeps going after a failure so that as much as possible is removed; the errno of
    // the last failure is the one reported.
    int savedErrno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry removed by someone else during the walk is not an error.
            if (errno == ENOENT) continue;
            ok = false;
            savedErrno = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW with O_DIRECTORY makes the open fail if the entry was replaced by a link
            // after fstatat. The child descriptor passes to the recursive call, which closes it,
            // and the emptied folder is then removed.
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
    // closedir may change errno, so the saved failure is put back for the caller.
    if (!ok) errno = savedErrno;
    return ok;
}

}  // namespace

// When no console user is found, the returned Owner stays invalid, with uid and gid 0.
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

// A missing parent (ENOENT) is made first by recursion, then the parent is opened again. Example:
// for "/tmp/x/a" with "/tmp/x" missing, the call makes "/tmp/x", then "a". Any other error from
// openParent, such as a link on the way, stops the recursion.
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
    // An existing entry is accepted only when it is a folder; it is not followed, and its mode and
    // owner are left alone.
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    // The mode given to mkdirat is reduced by the umask, which is why fchmod sets 0755 again
    // below.
    if (::mkdirat(parent.get(), leaf.c_str(), 0755) != 0) {
        // Another process may have made it meanwhile.
        return errno == EEXIST && ::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    // The new folder is reopened without following links, so chown and chmod act on the folder
    // just made even if its name was swapped meanwhile.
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
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and the fstat
    // below then refuses it as not a regular file.
    Fd fd(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return readUpTo(fd.get(), maxBytes, content, nullptr);
}

bool OwnedFile::readOwned(const std::string& path, const platform::FileRule& rule, std::string& content,
                          size_t maxBytes, std::string* why) {
    // On a refusal, content is untouched and *why holds the reason from openUnderRule.
    Fd fd(openUnderRule(path, rule, why));
    return fd.get() >= 0 && readUpTo(fd.get(), maxBytes, content, why);
}

int OwnedFile::openForReading(const std::string& path, const std::vector<uid_t>& owners, std::string* why) {
    platform::FileRule rule;
    rule.owners = owners;
    // Root among the owners: the caller takes root's files as they are.
    rule.rootForm = [](int, const struct stat&) { return true; };
    return openUnderRule(path, rule, why);
}

int OwnedFile::openUnderRule(const std::string& path, const platform::FileRule& rule, std::string* why) {
    // The test relies on *why then holding the strerror text "Invalid argument".
    if (path.empty() || path[0] != '/') {
        setError(why, std::strerror(EINVAL));
        errno = EINVAL;
        return -1;
    }
    return platform::openUnderRule(path, O_RDONLY, 0, rule, why);
}

bool OwnedFile::write(const std::string& path, const std::string& content, mode_t mode, const Owner& owner,
                      std::string* errorText) {
    if (path.empty() || path[0] != '/') {
        setError(errorText, std::strerror(EINVAL));
        return false;
    }
    // This process's own files and the owner's; one of root's in a folder
    // another user can write only when this process made it.
    platform::FileRule rule;
    // This process's effective user is always accepted, and the caller's owner too when valid.
    rule.owners = {::geteuid()};
    if (owner.valid) rule.owners.push_back(owner.uid);
    bool made = false;
    Fd fd(platform::openUnderRule(path, O_WRONLY | O_CREAT | O_TRUNC, mode & 0777, rule, errorText, &made));
    if (fd.get() < 0) return false;
    struct stat st;
    // Taken before writing so the ownership check below can compare the file's current owner with
    // the one wanted.
    bool ok = ::fstat(fd.get(), &st) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write is treated as a failure so the loop cannot spin forever.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok) setError(errorText, std::strerror(errno));
    // Also applied to an existing file, whose mode the open does not change, and to a new one,
    // whose creation mode the umask may have reduced.
    if (ok && ::fchmod(fd.get(), mode & 0777) != 0) {
        ok = false;
        setError(errorText, std::strerror(errno));
    }
    if (ok && owner.valid && (st.st_uid != owner.uid || st.st_gid != owner.gid)) {
        // Giving the file away needs root; for the same user it is a no-op.
        int ignored = ::fchown(fd.get(), owner.uid, owner.gid);
        (void)ignored;
    }
    // The close result is checked because close can report a late write error; release() keeps the
    // holder from closing the descriptor a second time.
    if (::close(fd.release()) != 0) ok = false;
    return ok;
}

bool OwnedFile::removeTree(const std::string& path) {
    Fd parent;
    std::string leaf;
    // A missing parent means nothing is there, which counts as success.
    if (!openParent(path, parent, leaf)) return errno == ENOENT;
    struct stat st;
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // Files and links, even links to folders, are unlinked themselves.
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 || errno == ENOENT;
    }
    // Opened without following links, so a folder swapped for a link after fstatat is not
    // descended into.
    const int fd = ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // emptyFolder closes fd whether it succeeds or fails.
    if (!emptyFolder(fd)) return false;
    return ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}
