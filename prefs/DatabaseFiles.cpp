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
    const bool readOnly = (flags & O_ACCMODE) == O_RDONLY && (flags & O_CREAT) == 0;
    std::string why;
    const int fd = platform::openFileIf(
        AT_FDCWD, path, flags, static_cast<mode_t>(mode),
        [readOnly](int opened, std::string* reason) {
            // Folders (synced) and character devices (/dev/urandom) that
            // SQLite only reads pass as they are.
            struct stat st;
            if (readOnly && ::fstat(opened, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode))) return true;
            return platform::isUsableRegularFile(opened, reason);
        },
        &why);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EPERM) logRefusal(path, why);
    errno = error == EPERM ? EACCES : error;
    return -1;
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
