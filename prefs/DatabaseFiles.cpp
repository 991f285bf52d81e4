#include "prefs/DatabaseFiles.h"

#include "prefs/util/Logger.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kComponent = "OPM";

// The first bytes of what SQLite writes: a database, a rollback journal, a
// write-ahead log (in either byte order of its checksums).
const std::string kDatabaseHeader("SQLite format 3\0", 16);
const std::string kJournalHeader("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
const std::string kJournalCleared(8, '\0');
const std::string kWalHeaders[] = {std::string("\x37\x7f\x06\x82", 4), std::string("\x37\x7f\x06\x83", 4)};

std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void logRefusal(const char* path, const std::string& why) {
    Logger::getInstance()->logWarn(kComponent, "File %s refused: %s", path, why.c_str());
}

// The rule for a file SQLite keeps beside the database `database`, whose
// name ends in `suffix`: the database's owner's; root's only in its form.
platform::FileRule sideFileRule(const std::string& database, const std::string& suffix) {
    platform::FileRule rule;
    // Without following a link anywhere: SQLite's locks on the database
    // must not be touched, so the database is looked at, not opened.
    const int folder = platform::openFolderUnderRule(folderOf(database), nullptr);
    struct stat st;
    if (folder >= 0 && ::fstatat(folder, lastComponent(database).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        rule.owners = {st.st_uid};
    if (folder >= 0) ::close(folder);
    if (suffix == "-journal") {
        rule.rootForm = [](int fd, const struct stat&) {
            return platform::fileBeginsWith(fd, kJournalHeader, true) ||
                   platform::fileBeginsWith(fd, kJournalCleared, false);
        };
    } else if (suffix == "-wal") {
        rule.rootForm = [](int fd, const struct stat&) {
            return platform::fileBeginsWith(fd, kWalHeaders[0], true) ||
                   platform::fileBeginsWith(fd, kWalHeaders[1], false);
        };
    }
    return rule;
}

// The rule for the file at `path` as SQLite names it.
platform::FileRule ruleFor(const std::string& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (endsWith(path, suffix)) return sideFileRule(path.substr(0, path.size() - std::strlen(suffix)), suffix);
    }
    return databaseFileRule();
}

// A folder or character device that SQLite opens only to read (to sync a
// folder, to read /dev/urandom): the descriptor, or -1 for anything else.
int openFolderOrDevice(const char* path, int flags) {
    const bool readOnly = (flags & O_ACCMODE) == O_RDONLY && (flags & O_CREAT) == 0;
    if (!readOnly) return -1;
    struct stat st;
    if (::lstat(path, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode))) return -1;
    const int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode))) return fd;
    ::close(fd);
    return -1;
}

// SQLite's "open" (path, flags, mode) under the rule.
int openUnderRule(const char* path, int flags, int mode) {
    const int passing = openFolderOrDevice(path, flags);
    if (passing >= 0) return passing;
    std::string why;
    const int fd = platform::openUnderRule(path, flags, static_cast<mode_t>(mode), ruleFor(path), &why);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EPERM) logRefusal(path, why);
    errno = error == EPERM ? EACCES : error;
    return -1;
}

// SQLite's "unlink" (path) under the rule: a file that fails it stays.
int unlinkUnderRule(const char* path) {
    std::string why;
    const int folder = platform::openFolderUnderRule(folderOf(path), &why);
    if (folder < 0) {
        const int error = errno;
        if (error != ENOENT) logRefusal(path, why);
        errno = error == ENOENT ? ENOENT : EACCES;
        return -1;
    }
    struct stat st;
    const bool there = ::fstatat(folder, lastComponent(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int error = errno;
    ::close(folder);
    if (!there) {
        errno = error;
        return -1;
    }
    if (platform::removeUnderRule(path, ruleFor(path), &why)) return 0;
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

platform::FileRule databaseFileRule() {
    platform::FileRule rule;
    rule.owners = platform::rootUserAndConsoleUser();
    rule.rootForm = [](int fd, const struct stat& st) {
        return (st.st_mode & 07777) == 0644 && platform::fileBeginsWith(fd, kDatabaseHeader, true);
    };
    return rule;
}

bool removeDatabaseFile(const std::string& path, std::string* why) {
    return platform::removeUnderRule(path, databaseFileRule(), why);
}
