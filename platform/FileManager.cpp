/*
 * Implements FileManager by resolving each path one component at a time from a descriptor for "/"
 * or the working folder, so every step acts on a folder that is already open instead of looking
 * the text up again. openParent and walk turn a path into an open folder plus a leaf name.
 * removeAt, copyAt and enumerateAt then recurse through descriptors with fstatat and openat, using
 * O_NOFOLLOW inside the trees they work on. Errors come back as false through fail, which fills
 * the optional message and leaves the reason in errno.
 */
#include "platform/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// An open descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    // The self check stops a self-move from closing the descriptor it is about to keep; otherwise
    // this Fd closes its own descriptor before taking over the other's.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Hands the descriptor to the caller without closing it and leaves this Fd empty; copyAt uses
    // this so it can check the result of close itself.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// errno is set to code after the message is built, so it holds code on return. Callers pass errno
// itself as code, and the false result lets them write return fail(...).
bool fail(std::string* error, const std::string& what, int code) {
    if (error != nullptr) *error = what + ": " + std::strerror(code);
    errno = code;
    return false;
}

// Splits on '/' and drops empty and "." components but keeps ".."; for example "/a//b/./c/" gives
// a, b, c, and both "" and "/" give nothing.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) {
            std::string part = path.substr(i, j - i);
            if (part != ".") parts.push_back(part);
        }
        i = j + 1;
    }
    return parts;
}

// Nobody but root or this process's user can change what a folder holds.
bool isTrustedFolder(int dirfd) {
    // Holds only when the folder is owned by root or the effective user and has no group or other
    // write bit; a failing fstat counts as not holding.
    struct stat st;
    if (::fstat(dirfd, &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the folder `name` inside `dirfd` for further walking. A link is
// followed only inside a trusted folder.
int openStep(int dirfd, const std::string& name, int flags) {
    // ".." skips the link checks, since it names the parent of a folder that is already open.
    if (name == "..") return ::openat(dirfd, "..", flags | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    // The entry is examined without following it, so a link is told apart from the folder it may
    // point to.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
        if (!isTrustedFolder(dirfd)) {
            errno = ELOOP;
            return -1;
        }
        // There is no O_NOFOLLOW here, so the kernel resolves the link; O_DIRECTORY makes the open
        // fail unless the target is a folder.
        return ::openat(dirfd, name.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    // O_NOFOLLOW makes the open fail if the entry was swapped for a link between the fstatat and
    // this open.
    return ::openat(dirfd, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Fd openStart(const std::string& path) {
    // An absolute path starts at "/", any other at the working folder. O_PATH is enough because
    // this descriptor only serves as the base for openat.
    return Fd(::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Walks every component of `parts` (first `count` of them) and returns the
// last folder opened with `flags`.
Fd walk(const std::string& path, const std::vector<std::string>& parts, size_t count, int flags) {
    Fd dir = openStart(path);
    if (!dir.ok()) return dir;
    // With no components, walk would return the O_PATH start, which cannot be listed, so "." is
    // reopened with flags; for example openParent("name") gets the working folder opened
    // read-only.
    if (count == 0 && flags != O_PATH) {
        return Fd(::openat(dir.get(), ".", flags | O_DIRECTORY | O_CLOEXEC));
    }
    for (size_t i = 0; i < count; ++i) {
        // Intermediate folders get only O_PATH, and just the last step gets flags, so only the
        // folder the caller works in is opened for reading.
        Fd next(openStep(dir.get(), parts[i], i + 1 == count ? flags : O_PATH));
        if (!next.ok()) return next;
        // The move closes the previous folder, so at most two descriptors are held at any point in
        // the walk.
        dir = std::move(next);
    }
    return dir;
}

// Opens the folder that holds the last component of `path` and names it.
bool openParent(const std::string& path, Fd& parent, std::string& leaf, std::string* error) {
    std::vector<std::string> parts = splitPath(path);
    // Rejects paths with no component ("", "/", ".") and paths ending in "..", since neither names
    // an entry inside a parent.
    if (parts.empty() || parts.back() == "..") return fail(error, "no item can be named by " + path, EINVAL);
    leaf = parts.back();
    // Every component but the leaf is walked, so "/a/b/c" opens /a/b read-only and leaves "c" as
    // the leaf.
    parent = walk(path, parts, parts.size() - 1, O_RDONLY);
    if (!parent.ok()) return fail(error, "cannot open the folder of " + path, errno);
    return true;
}

bool readDirectory(int dirfd, std::vector<std::string>& names) {
    // closedir closes the descriptor it was given, so the stream works on a duplicate and dirfd
    // stays open for the caller.
    int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    // The duplicate shares its file offset with dirfd, so the stream is rewound before reading to
    // list from the start.
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    names.clear();
    // readdir returns null both at the end and on an error, so errno is cleared first; only a
    // changed errno tells the two apart.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    // Sorting gives the order that contentsOfDirectory and enumerate report, whatever order the
    // file system returns.
    std::sort(names.begin(), names.end());
    return ok;
}

// Removes `name` inside `parentfd`; folders are emptied first, links are
// removed as links.
bool removeAt(int parentfd, const std::string& name, std::string* error, const std::string& shown) {
    struct stat st;
    if (::fstatat(parentfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, "cannot find " + shown, errno);
    // Anything that is not a folder, links included, is unlinked directly, so a link's target is
    // never touched.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parentfd, name.c_str(), 0) != 0) return fail(error, "cannot remove " + shown, errno);
        return true;
    }
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the fstatat.
    Fd dir(::openat(parentfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok()) return fail(error, "cannot open " + shown, errno);
    std::vector<std::string> names;
    if (!readDirectory(dir.get(), names)) return fail(error, "cannot list " + shown, errno);
    // The first child that fails stops the removal and leaves the rest of the tree in place; the
    // message names that child's path.
    for (const std::string& child : names)
        if (!removeAt(dir.get(), child, error, shown + "/" + child)) return false;
    dir.reset();
    // AT_REMOVEDIR needs the folder to be empty by now, and the descriptor for it was closed just
    // above.
    if (::unlinkat(parentfd, name.c_str(), AT_REMOVEDIR) != 0) return fail(error, "cannot remove " + shown, errno);
    return true;
}

bool copyFileData(int in, int out) {
    char buffer[65536];
    for (;;) {
        // A read interrupted by a signal is retried, and zero bytes means end of file.
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        ssize_t done = 0;
        // write may accept only part of the buffer, so the loop advances by what was written until
        // all n bytes are out.
        while (done < n) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

bool copyAt(int srcParent, const std::string& srcName, int dstParent, const std::string& dstName, std::string* error,
            const std::string& shown) {
    // The permission mask drops the set-id and sticky bits; for example a 04775 file becomes 0755
    // when root copies it and 0775 when another user does.
    struct stat st;
    if (::fstatat(srcParent, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, "cannot find " + shown, errno);
    // A copy made by root is never writable by group or others.
    const mode_t permissions = st.st_mode & (::geteuid() == 0 ? 0755 : 0777);
    if (S_ISLNK(st.st_mode)) {
        // readlinkat does not terminate its result, so one byte is kept for '\0'. A reported size
        // of 0 falls back to a 255-byte buffer.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlinkat(srcParent, srcName.c_str(), target.data(), target.size() - 1);
        if (n < 0) return fail(error, "cannot read the link " + shown, errno);
        target[static_cast<size_t>(n)] = '\0';
        if (::symlinkat(target.data(), dstParent, dstName.c_str()) != 0)
            return fail(error, "cannot create the link for " + shown, errno);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        Fd in(::openat(srcParent, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.ok()) return fail(error, "cannot open " + shown, errno);
        // The copy starts at 0600, and O_EXCL with O_NOFOLLOW makes it fail on anything already
        // there. Its final mode is set only after the data is written.
        Fd out(::openat(dstParent, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.ok()) return fail(error, "cannot create the copy of " + shown, errno);
        if (!copyFileData(in.get(), out.get()) || ::fchmod(out.get(), permissions) != 0)
            return fail(error, "cannot copy " + shown, errno);
        // close is checked because a write error can surface only there; release keeps the Fd from
        // closing the descriptor a second time.
        if (::close(out.release()) != 0) return fail(error, "cannot copy " + shown, errno);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        Fd in(::openat(srcParent, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.ok()) return fail(error, "cannot open " + shown, errno);
        // Listed before the copy exists, so a copy made inside its own source
        // is not copied into itself.
        std::vector<std::string> names;
        if (!readDirectory(in.get(), names)) return fail(error, "cannot list " + shown, errno);
        // The new folder starts at 0700 and gets its final mode only after all its contents have
        // been copied.
        if (::mkdirat(dstParent, dstName.c_str(), 0700) != 0)
            return fail(error, "cannot create the copy of " + shown, errno);
        Fd out(::openat(dstParent, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out.ok()) return fail(error, "cannot open the copy of " + shown, errno);
        // A child that fails stops the copy, and copyItem then removes what was made.
        for (const std::string& child : names)
            if (!copyAt(in.get(), child, out.get(), child, error, shown + "/" + child)) return false;
        if (::fchmod(out.get(), permissions) != 0) return fail(error, "cannot copy " + shown, errno);
        return true;
    }
    // Devices, pipes, sockets and any other kind of entry fail with ENOTSUP.
    return fail(error, "cannot copy " + shown + " (not a file, folder or link)", ENOTSUP);
}

// True when the folder `dirfd` is `folder` or lies below it.
bool isInside(int dirfd, const struct stat& folder) {
    // Climbs from dirfd through ".." and compares device and inode with folder. The climb ends at
    // the root, where ".." is the folder itself, or after 4096 levels.
    Fd current(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current.ok() && depth < 4096; ++depth) {
        struct stat st;
        if (::fstat(current.get(), &st) != 0) return false;
        if (st.st_dev == folder.st_dev && st.st_ino == folder.st_ino) return true;
        Fd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat upst;
        if (!up.ok() || ::fstat(up.get(), &upst) != 0) return false;
        if (upst.st_dev == st.st_dev && upst.st_ino == st.st_ino) return false;  // the root
        current = std::move(up);
    }
    return false;
}

// Recurses depth first. An entry that vanishes before its fstatat is skipped, and a folder that
// cannot be read or opened adds nothing, with no report.
void enumerateAt(int dirfd, const std::string& prefix, const std::function<bool(const std::string&, bool)>& visit) {
    std::vector<std::string> names;
    if (!readDirectory(dirfd, names)) return;
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // visit runs before the descent, and its result matters only for folders.
        const bool descend = visit(relative, isFolder);
        if (!isFolder || !descend) continue;
        Fd child(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.ok()) enumerateAt(child.get(), relative, visit);
    }
}

}  // namespace

// Each component goes through openStep, so a link met on the way obeys the same rule as in walk.
// An empty path or "/" only opens the start and succeeds.
bool FileManager::createDirectory(const std::string& path, const FolderAttributes& attributes, std::string* error) {
    std::vector<std::string> parts = splitPath(path);
    Fd dir = openStart(path);
    if (!dir.ok()) return fail(error, "cannot open the start of " + path, errno);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        Fd next(openStep(dir.get(), name, O_RDONLY));
        // Only a missing component is created. "..", a non-folder (ENOTDIR) and a refused link
        // (ELOOP) fall through to the failure check below.
        if (!next.ok() && errno == ENOENT && name != "..") {
            bool createdHere = true;
            // The folder is made 0700 so it stays closed to others until its owner and mode are
            // set through the descriptor.
            if (::mkdirat(dir.get(), name.c_str(), 0700) != 0) {
                if (errno != EEXIST) return fail(error, "cannot create " + path, errno);
                createdHere = false;  // made by someone else meanwhile
            }
            next = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.ok()) return fail(error, "cannot open " + path, errno);
            // A folder that already existed, even one another process made a moment ago, keeps its
            // owner and mode.
            if (createdHere) {
                if (attributes.setOwner && ::fchown(next.get(), attributes.uid, attributes.gid) != 0)
                    return fail(error, "cannot set the owner of " + path, errno);
                // The mode is cut to permission, set-id and sticky bits and set with fchmod, so
                // the umask has no effect.
                if (::fchmod(next.get(), attributes.mode & 07777) != 0)
                    return fail(error, "cannot set the mode of " + path, errno);
            }
        }
        if (!next.ok()) return fail(error, "cannot create " + path, errno);
        dir = std::move(next);
    }
    return true;
}

bool FileManager::removeItem(const std::string& path, std::string* error) {
    Fd parent;
    std::string leaf;
    if (!openParent(path, parent, leaf, error)) return false;
    // The leaf is removed relative to the open parent, so the parent's path is not looked up
    // again.
    return removeAt(parent.get(), leaf, error, path);
}

bool FileManager::removeEntry(const std::string& path, std::string* error) {
    Fd parent;
    std::string leaf;
    if (!openParent(path, parent, leaf, error)) return false;
    struct stat st;
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, "cannot find " + path, errno);
    // A folder is removed with AT_REMOVEDIR, which fails when the folder is not empty.
    if (::unlinkat(parent.get(), leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return fail(error, "cannot remove " + path, errno);
    return true;
}

bool FileManager::copyItem(const std::string& source, const std::string& destination, std::string* error) {
    Fd srcParent, dstParent;
    std::string srcLeaf, dstLeaf;
    if (!openParent(source, srcParent, srcLeaf, error)) return false;
    if (!openParent(destination, dstParent, dstLeaf, error)) return false;
    struct stat st;
    // Anything at the destination, a link included, stops the copy with EEXIST before anything is
    // written.
    if (::fstatat(dstParent.get(), dstLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(error, "cannot copy to " + destination, EEXIST);
    struct stat src;
    // A folder may not be copied to a place at or below itself; for example, copying /a to /a/b/c
    // finds /a when climbing from /a/b.
    if (::fstatat(srcParent.get(), srcLeaf.c_str(), &src, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(src.st_mode) &&
        isInside(dstParent.get(), src))
        return fail(error, "cannot copy " + source + " into itself", EINVAL);
    if (copyAt(srcParent.get(), srcLeaf, dstParent.get(), dstLeaf, error, source)) return true;
    // errno is saved and restored around the cleanup, so the caller sees why the copy failed and
    // not why the cleanup did.
    const int code = errno;
    // Leave nothing half-copied behind.
    if (::fstatat(dstParent.get(), dstLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        removeAt(dstParent.get(), dstLeaf, nullptr, destination);
    errno = code;
    return false;
}

bool FileManager::contentsOfDirectory(const std::string& path, std::vector<std::string>& names, std::string* error) {
    std::vector<std::string> parts = splitPath(path);
    // Every component is walked, and the last one is opened read-only so it can be listed.
    Fd dir = walk(path, parts, parts.size(), O_RDONLY);
    if (!dir.ok()) return fail(error, "cannot open " + path, errno);
    if (!readDirectory(dir.get(), names)) return fail(error, "cannot list " + path, errno);
    return true;
}

void FileManager::enumerate(const std::string& folder, const std::function<bool(const std::string&, bool)>& visit) {
    std::vector<std::string> parts = splitPath(folder);
    Fd dir = walk(folder, parts, parts.size(), O_RDONLY);
    // If the folder cannot be reached, visit is never called.
    if (!dir.ok()) return;
    enumerateAt(dir.get(), std::string(), visit);
}

bool FileManager::exists(const std::string& path, bool* isFolder) {
    struct stat st;
    if (isFolder != nullptr) *isFolder = false;
    // Unlike the rest of this file, stat follows links; an empty path is refused before the call.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if (isFolder != nullptr) *isFolder = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::ownerOf(const std::string& path, uid_t& uid, gid_t& gid, bool& isLink) {
    struct stat st;
    // lstat reports the link itself, so uid, gid and isLink describe the entry at path, not its
    // target.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    uid = st.st_uid;
    gid = st.st_gid;
    isLink = S_ISLNK(st.st_mode);
    return true;
}

}  // namespace platform
