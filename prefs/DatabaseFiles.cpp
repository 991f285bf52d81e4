#include "prefs/DatabaseFiles.h"

#include "platform/RegularFile.h"
#include "prefs/util/Logger.h"
#include "util/LogTargetBase.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kComponent = "OPM";

std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void logRefusal(const char* path, const std::string& why) {
    Logger::getInstance()->logWarn(kComponent, "File %s refused: %s", path, why.c_str());
}

// SQLite's "open" (path, flags, mode) under the rule.
int openUnderRule(const char* path, int flags, int mode) {
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) logRefusal(path, "it is a symbolic link");
        if (error == ENXIO) logRefusal(path, "it is not a regular file");
        errno = error;
        return -1;
    }
    struct stat st;
    std::string why;
    bool usable;
    if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode)) && (flags & O_ACCMODE) == O_RDONLY &&
        (flags & O_CREAT) == 0) {
        usable = true;
    } else {
        usable = platform::isUsableRegularFile(fd, &why);
    }
    if (!usable) {
        ::close(fd);
        logRefusal(path, why);
        errno = EACCES;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 || (truncate && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// SQLite's "unlink" (path) under the rule: a file that fails it stays. The
// folder is reached as the log files' is: no link a user could have planted
// on the way is followed.
int unlinkUnderRule(const char* path) {
    const int folder = quil::LogTargetBase::openLogFolderOf(path);
    if (folder < 0) return -1;
    const std::string name = lastComponent(path);
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::close(folder);
        errno = error;
        return -1;
    }
    std::string why;
    const bool removed = platform::removeRegularFile(folder, name, &why);
    ::close(folder);
    if (removed) return 0;
    logRefusal(path, why);
    errno = EACCES;
    return -1;
}

bool installGuard() {
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall) return false;
    return vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openUnderRule)) == SQLITE_OK &&
           vfs->xSetSystemCall(vfs, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&unlinkUnderRule)) == SQLITE_OK;
}

}  // namespace

bool guardDatabaseFiles() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = installGuard(); });
    return installed;
}

bool removeDatabaseFile(const std::string& path, std::string* why) {
    const int folder = quil::LogTargetBase::openLogFolderOf(path);
    if (folder < 0) {
        if (errno == ENOENT) return true;
        if (why) *why = "its folder cannot be opened without following a link";
        return false;
    }
    const bool removed = platform::removeRegularFile(folder, lastComponent(path), why);
    ::close(folder);
    return removed;
}
