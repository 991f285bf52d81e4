#include "platform/RegularFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Users.h"

namespace platform {

namespace {

void setWhy(std::string* why, const char* text) {
    if (why) *why = text;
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
        if (why) *why = "it is larger than " + std::to_string(maxBytes) + " bytes";
    }
    if (!ok) {
        ::close(fd);
        return false;
    }
    return readAndClose(fd, static_cast<size_t>(st.st_size), content, why);
}

bool isUsableRegularFile(int fd, std::string* why) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        setWhy(why, "it cannot be examined");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setWhy(why, "it is not a regular file");
        return false;
    }
    if (st.st_nlink != 1) {
        setWhy(why, "it has more than one name");
        return false;
    }
    if (st.st_uid == 0 || st.st_uid == ::geteuid()) return true;
    uid_t console = 0;
    std::string name;
    if (Users::consoleUser(console, name) && st.st_uid == console) return true;
    setWhy(why, "it belongs to another user");
    return false;
}

int openFileIf(int folder, const std::string& name, int flags, mode_t mode,
               const std::function<bool(int fd, std::string* why)>& usable, std::string* why) {
    // Truncation waits until the file has passed: it must not reach a file
    // that is then refused.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int openFlags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::openat(folder, name.c_str(), openFlags, mode);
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
    if (!usable(fd, why)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if ((status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) || (truncate && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        setWhy(why, std::strerror(error));
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int openRegularFile(int folder, const std::string& name, int flags, mode_t mode, std::string* why) {
    return openFileIf(folder, name, flags, mode, isUsableRegularFile, why);
}

bool removeRegularFile(int folder, const std::string& name, std::string* why) {
    const int fd = openRegularFile(folder, name, O_RDONLY, 0, why);
    if (fd < 0) return errno == ENOENT;
    struct stat opened, named;
    const bool same = ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    ::close(fd);
    if (!same) {
        setWhy(why, "it was replaced while being examined");
        return false;
    }
    // Another name could have taken the place between the look and the
    // removal; only a name in the same folder, which its user could remove
    // as well, goes then.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    setWhy(why, std::strerror(errno));
    return false;
}

bool readOwnedRegularFile(int folder, const std::string& name, uid_t owner, size_t maxBytes, std::string& content,
                          std::string* why) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, errno == ELOOP    ? "it is a symbolic link"
                    : errno == ENOENT ? "it does not exist"
                                      : "it cannot be opened");
        return false;
    }
    struct stat st;
    const char* refusal = nullptr;
    if (::fstat(fd, &st) != 0)
        refusal = "it cannot be examined";
    else if (!S_ISREG(st.st_mode))
        refusal = "it is not a regular file";
    else if (st.st_uid != owner)
        refusal = "it belongs to another user";
    else if (st.st_nlink != 1)
        refusal = "it has more than one name";
    else if (static_cast<uint64_t>(st.st_size) > maxBytes)
        refusal = "it is too large";
    if (refusal) {
        setWhy(why, refusal);
        ::close(fd);
        return false;
    }
    return readAndClose(fd, static_cast<size_t>(st.st_size), content, why);
}

}  // namespace platform
