#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// Reads what the open descriptor holds once it passes the checks; closes it.
bool readChecked(int fd, bool checkOwner, uid_t owner, size_t maxBytes, std::string& content, std::string* why) {
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0)
        fail(why, "it cannot be examined");
    else if (!S_ISREG(st.st_mode))
        fail(why, "it is not a regular file");
    else if (checkOwner && st.st_uid != owner)
        fail(why, "it belongs to another user");
    else if (checkOwner && st.st_nlink != 1)
        fail(why, "it has more than one name");
    else if (static_cast<size_t>(st.st_size) > maxBytes)
        fail(why, "it is too large");
    else
        ok = true;
    std::string text;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, &text[done], text.size() - done);
            if (n < 0) {
                ok = fail(why, "it cannot be read");
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        text.resize(done);
    }
    ::close(fd);
    if (ok) content.swap(text);
    return ok;
}

int openOnce(int folder, const std::string& name, std::string* why) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(why, errno == ELOOP    ? "it is a symbolic link"
                  : errno == ENOENT ? "it does not exist"
                                    : "it cannot be opened");
    return fd;
}

}  // namespace

bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& content) {
    const int fd = openOnce(folder, name, nullptr);
    return fd >= 0 && readChecked(fd, false, 0, maxBytes, content, nullptr);
}

bool readOwnedRegularFile(int folder, const std::string& name, uid_t owner, size_t maxBytes, std::string& content,
                          std::string* why) {
    const int fd = openOnce(folder, name, why);
    return fd >= 0 && readChecked(fd, true, owner, maxBytes, content, why);
}

}  // namespace platform
