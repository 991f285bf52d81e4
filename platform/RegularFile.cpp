#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "platform/ScopedFd.h"
#include "platform/Users.h"

namespace platform {

namespace {

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

typedef ScopedFd Fd;

// The files this process made under the rule: a file of root's that this run
// made is its own, whatever it holds now. A file is known by its device,
// inode and time of birth, so that another file given the inode of one made
// and removed here is not taken for it; where the file system keeps no time
// of birth nothing is known (the stricter answer), as past the bound.
class MadeHere {
public:
    static MadeHere& instance() {
        static MadeHere made;
        return made;
    }
    void remember(int fd) {
        Key k;
        if (!key(fd, k)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (files_.size() < kMaxFiles) files_.insert(k);
    }
    void forget(int fd) {
        Key k;
        if (!key(fd, k)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        files_.erase(k);
    }
    bool contains(int fd) {
        Key k;
        if (!key(fd, k)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return files_.count(k) != 0;
    }

private:
    static const size_t kMaxFiles = 4096;
    typedef std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t> Key;
    static bool key(int fd, Key& k) {
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
            return false;
        k = Key(sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        return true;
    }
    std::mutex mutex_;
    std::set<Key> files_;
};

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

// A folder whose entries nobody but root or this process's user can change:
// a link there was put there by one of them.
bool onlyRootOrSelfCanChange(int folder) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return false;
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder in which a user other than root can make or rename entries.
bool othersCanWrite(int folder) {
    struct stat st;
    if (::fstat(folder, &st) != 0) return true;
    return st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The folder to start a walk from: "/" for an absolute path, else `from`.
int startOf(int from, const std::string& path) {
    if (!path.empty() && path[0] == '/') return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return ::openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openFolderFrom(int from, const std::string& path, std::string* why,
                   const std::function<void(int, const std::string&)>* make, mode_t mode) {
    struct Part {
        std::string name;
        bool given;  // a component of `path`, not of a link's target
    };
    std::deque<Part> pending;
    for (const std::string& name : components(path)) pending.push_back({name, true});
    Fd fd(startOf(from, path));
    if (fd.get() < 0) {
        setWhy(why, std::strerror(errno));
        return -1;
    }
    std::string walked = !path.empty() && path[0] == '/' ? "" : ".";
    int links = 0;
    while (!pending.empty()) {
        const Part part = pending.front();
        pending.pop_front();
        if (part.name == ".") continue;
        int next;
        if (part.name == "..") {
            next = ::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } else {
            next = ::openat(fd.get(), part.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0 && errno == ENOENT && make) {
            const bool made = ::mkdirat(fd.get(), part.name.c_str(), mode) == 0;
            if (made || errno == EEXIST) {
                next = ::openat(fd.get(), part.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next >= 0 && made) {
                    // The umask may have taken bits away.
                    if (::fchmod(next, mode) != 0) { /* best effort */
                    }
                    (*make)(next, walked + "/" + part.name);
                }
            }
        }
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat st;
            if (::fstatat(fd.get(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                if (!onlyRootOrSelfCanChange(fd.get()) || ++links > 32) {
                    setWhy(why, "its folder is reached through a link");
                    errno = ELOOP;
                    return -1;
                }
                char target[PATH_MAX];
                const ssize_t n = ::readlinkat(fd.get(), part.name.c_str(), target, sizeof target - 1);
                if (n <= 0) {
                    setWhy(why, "its folder is reached through a link that cannot be read");
                    errno = ELOOP;
                    return -1;
                }
                const std::string to(target, static_cast<size_t>(n));
                const std::vector<std::string> parts = components(to);
                for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front({*it, false});
                if (to[0] == '/') {
                    fd.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (fd.get() < 0) return -1;
                }
                if (part.given) walked += "/" + part.name;
                continue;
            }
            errno = ENOTDIR;
        }
        if (next < 0) {
            setWhy(why, std::strerror(errno));
            return -1;
        }
        fd.reset(next);
        if (part.given) walked += "/" + part.name;
    }
    return fd.release();
}

// Splits `path` into its folder part ("" for none) and its last name; false
// (EINVAL) when there is no name to open.
bool splitLeaf(const std::string& path, std::string& folder, std::string& leaf) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    folder = slash == std::string::npos ? "" : slash == 0 ? "/" : p.substr(0, slash);
    leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf == "/") {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Whether the file open at `fd` (`st`), the name `leaf` of the folder open
// at `folder`, has the form `rule` asks of a file of root's. A descriptor
// open for writing only is looked at through a second one, for reading, of
// the same file.
bool hasRootForm(int folder, const std::string& leaf, int fd, int flags, const struct stat& st, const FileRule& rule) {
    if (!rule.rootForm) return false;
    if ((flags & O_ACCMODE) != O_WRONLY) return rule.rootForm(fd, st);
    Fd reader(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat same;
    if (reader.get() < 0 || ::fstat(reader.get(), &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino)
        return false;
    return rule.rootForm(reader.get(), same);
}

// Opens the file `leaf` of the folder open at `folder` under the rule.
int openLeaf(int folder, const std::string& leaf, int flags, mode_t mode, const FileRule& rule, std::string* why,
             bool* madeNow) {
    if (madeNow) *madeNow = false;
    // Truncation waits until the file has passed: it must not reach a file
    // that is then refused.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int base = (flags & ~(O_TRUNC | O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool made = false;
    int fd = -1;
    if (flags & O_CREAT) {
        // Made here or found there: the rule tells the two apart.
        for (int attempt = 0; attempt < 3; ++attempt) {
            fd = ::openat(folder, leaf.c_str(), base | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                made = true;
                break;
            }
            if (errno != EEXIST || (flags & O_EXCL)) break;
            fd = ::openat(folder, leaf.c_str(), base);
            if (fd >= 0 || errno != ENOENT) break;
        }
    } else {
        fd = ::openat(folder, leaf.c_str(), base);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            setWhy(why, "it is a symbolic link");
        } else if (error == ENXIO || error == EISDIR) {
            setWhy(why, "it is not a regular file");
        } else {
            setWhy(why, std::strerror(error));
        }
        errno = error;
        return -1;
    }
    Fd file(fd);
    struct stat st;
    const char* refusal = nullptr;
    if (::fstat(fd, &st) != 0) {
        refusal = "it cannot be examined";
    } else if (!S_ISREG(st.st_mode)) {
        refusal = "it is not a regular file";
    } else if (st.st_nlink != 1) {
        refusal = "it has more than one name";
    } else if (made) {
        MadeHere::instance().remember(fd);
    } else if (std::find(rule.owners.begin(), rule.owners.end(), st.st_uid) == rule.owners.end()) {
        refusal = "it belongs to another user";
    } else if (st.st_uid == 0 && othersCanWrite(folder) && !MadeHere::instance().contains(fd) &&
               !hasRootForm(folder, leaf, fd, flags, st, rule)) {
        refusal = "it is root's, lies in a folder another user can write and does not hold what belongs there";
    }
    if (refusal) {
        setWhy(why, refusal);
        errno = EPERM;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if ((status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) || (truncate && ::ftruncate(fd, 0) != 0)) {
        setWhy(why, std::strerror(errno));
        return -1;
    }
    if (madeNow) *madeNow = made;
    return file.release();
}

// Reads the `size` bytes of the open descriptor into `content` (untouched
// on failure) and closes it.
bool readAndClose(int fd, size_t size, std::string& content, std::string* why) {
    std::string text(size, '\0');
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, &text[done], text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            setWhy(why, std::strerror(errno));
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) return false;
    text.resize(done);
    content.swap(text);
    return true;
}

}  // namespace

std::vector<uid_t> rootUserAndConsoleUser() {
    std::vector<uid_t> owners{0};
    if (::geteuid() != 0) owners.push_back(::geteuid());
    uid_t console = 0;
    std::string name;
    if (Users::consoleUser(console, name) && std::find(owners.begin(), owners.end(), console) == owners.end())
        owners.push_back(console);
    return owners;
}

bool fileBeginsWith(int fd, const std::string& prefix, bool emptyToo) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_size == 0) return emptyToo;
    std::string head(prefix.size(), '\0');
    size_t done = 0;
    while (done < head.size()) {
        const ssize_t n = ::pread(fd, &head[done], head.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return head == prefix;
}

int openFolderUnderRule(const std::string& path, std::string* why,
                        const std::function<void(int fd, const std::string& pathSoFar)>* make, mode_t mode) {
    return openFolderFrom(AT_FDCWD, path, why, make, mode);
}

int openUnderRuleAt(int folder, const std::string& path, int flags, mode_t mode, const FileRule& rule, std::string* why,
                    bool* made) {
    if (made) *made = false;
    std::string folderPart, leaf;
    if (!splitLeaf(path, folderPart, leaf)) {
        setWhy(why, std::strerror(errno));
        return -1;
    }
    Fd dir(openFolderFrom(folder, folderPart, why, nullptr, 0));
    if (dir.get() < 0) return -1;
    return openLeaf(dir.get(), leaf, flags, mode, rule, why, made);
}

int openUnderRule(const std::string& path, int flags, mode_t mode, const FileRule& rule, std::string* why, bool* made) {
    return openUnderRuleAt(AT_FDCWD, path, flags, mode, rule, why, made);
}

bool removeUnderRule(const std::string& path, const FileRule& rule, std::string* why) {
    std::string folderPart, leaf;
    if (!splitLeaf(path, folderPart, leaf)) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    Fd dir(openFolderFrom(AT_FDCWD, folderPart, why, nullptr, 0));
    if (dir.get() < 0) return errno == ENOENT;
    Fd fd(openLeaf(dir.get(), leaf, O_RDONLY, 0, rule, why, nullptr));
    if (fd.get() < 0) return errno == ENOENT;
    struct stat opened, named;
    const bool same = ::fstat(fd.get(), &opened) == 0 &&
                      ::fstatat(dir.get(), leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    if (!same) {
        setWhy(why, "it was replaced while being examined");
        return false;
    }
    // Another name could have taken the place between the look and the
    // removal; only a name in the same folder, which its user could remove
    // as well, goes then.
    if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    MadeHere::instance().forget(fd.get());
    return true;
}

bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& content, std::string* why) {
    if (why) why->clear();
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            setWhy(why, "it is a symbolic link");
        } else if (error != ENOENT && error != ENOTDIR) {
            setWhy(why, std::strerror(error));
        }
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        setWhy(why, std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        ok = false;
        setWhy(why, S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ok = false;
        setWhy(why, "it is larger than " + std::to_string(maxBytes) + " bytes");
    }
    if (!ok) {
        ::close(fd);
        return false;
    }
    return readAndClose(fd, static_cast<size_t>(st.st_size), content, why);
}

}  // namespace platform
