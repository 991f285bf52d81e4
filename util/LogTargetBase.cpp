#include "util/LogTargetBase.h"

#include "platform/Users.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quil {

namespace {

// Who should own what an elevated process creates at `path`: the console
// user when the path lies inside their home, else nobody in particular
// (the creator keeps it).
bool ownerFor(const std::string& path, uid_t& uid, gid_t& gid) {
    if (geteuid() != 0) return false;
    std::string home;
    std::string name;
    if (!platform::Users::consoleUserHome(home) || !platform::Users::consoleUser(uid, name, gid)) return false;
    if (uid == 0) return false;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/';
}

std::vector<std::string> splitPath(const std::string& path) {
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

// A link inside a folder that only root can change was put there by root;
// anywhere else an elevated process must not follow it.
bool folderTrusted(int dirfd) {
    struct stat st;
    if (fstat(dirfd, &st) != 0) return false;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the folder `path` (absolute or relative to the working folder),
// creating missing parts with `create`. Elevated: never follows a link in
// an untrusted folder. Returns a descriptor or -1.
int openFolder(const std::string& path, bool create) {
    const bool elevated = geteuid() == 0;
    int dirfd = ::open(path.size() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return -1;
    std::string sofar = path.size() && path[0] == '/' ? "" : ".";
    for (const std::string& part : splitPath(path)) {
        sofar += "/" + part;
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (elevated && part != ".." && !folderTrusted(dirfd)) flags |= O_NOFOLLOW;
        int next = ::openat(dirfd, part.c_str(), flags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(dirfd, part.c_str(), 0755) == 0 || errno == EEXIST) {
                next = ::openat(dirfd, part.c_str(), flags | O_NOFOLLOW);
                if (next >= 0) {
                    uid_t uid;
                    gid_t gid;
                    // The umask may have taken bits away; the user's own processes
                    // need to reach the folder.
                    if (fchmod(next, 0755) != 0) { /* best effort */
                    }
                    if (ownerFor(sofar, uid, gid) && fchown(next, uid, gid) != 0) { /* best effort */
                    }
                }
            }
        }
        ::close(dirfd);
        if (next < 0) return -1;
        dirfd = next;
    }
    return dirfd;
}

std::string folderPart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastPart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

LogTargetBase::LogTargetBase()
    : separator_(" | "), fileName_("QUIL.log"), level_(30), fd_(-1), enabled_(true), isOpen_(false), useCount_(0) {
    setLevel(30);
}

LogTargetBase::~LogTargetBase() = default;

bool LogTargetBase::setName(const char* name) {
    if (!name) return false;
    std::lock_guard<std::mutex> lock(configMutex_);
    name_ = name;
    return true;
}

std::string LogTargetBase::getName() const {
    std::lock_guard<std::mutex> lock(configMutex_);
    return name_;
}

std::string LogTargetBase::getFileName() const {
    std::lock_guard<std::mutex> lock(configMutex_);
    return fileName_;
}

std::string LogTargetBase::getFullPath() const {
    std::lock_guard<std::mutex> lock(configMutex_);
    return fullPath_;
}

void LogTargetBase::setLevel(int level) {
    level_.store(level);
    std::string folder;
    if (!defaultLogFolder(folder, false)) return;
    std::string file = getFileName();
    size_t dot = file.find_last_of('.');
    std::string base = dot == std::string::npos ? file : file.substr(0, dot);
    if (isRegularFile(folder + "/" + base + ".trace")) {
        level_.store(10);
    } else if (isRegularFile(folder + "/" + base + ".debug")) {
        if (level >= 21) level_.store(20);
    } else if (isRegularFile(folder + "/rzk.trace")) {
        level_.store(10);
    } else if (isRegularFile(folder + "/rzk.debug")) {
        if (level >= 21) level_.store(20);
    }
}

bool LogTargetBase::setLogFile(const char* fileName, const char* folder) {
    std::string name = (fileName && *fileName) ? std::string(fileName) : getFileName();
    bool given = fileName && *fileName;
    std::string dir;
    if (!folder || !*folder) {
        if (!defaultLogFolder(dir, true)) {
            enabled_.store(false);
            return false;
        }
    } else {
        dir = folder;
    }
    if (given && (name.empty() || lastPart(name) != name || name == "." || name == "..")) {
        enabled_.store(false);
        return false;
    }
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += "/";
    path += name;
    {
        std::lock_guard<std::mutex> lock(configMutex_);
        fullPath_ = path;
        fileName_ = lastPart(path);
    }
    bool ok;
    if (isOpen_.load()) {
        ok = openFile(fd_);
    } else {
        int probe = -1;
        ok = openFile(probe);
        if (probe >= 0) ::close(probe);
    }
    enabled_.store(ok);
    return ok;
}

void LogTargetBase::incrementUseCount() {
    std::lock_guard<std::mutex> lock(useCountMutex_);
    ++useCount_;
}

void LogTargetBase::decrementUseCount() {
    std::lock_guard<std::mutex> lock(useCountMutex_);
    --useCount_;
}

int LogTargetBase::getUseCount() const {
    std::lock_guard<std::mutex> lock(useCountMutex_);
    return useCount_;
}

bool LogTargetBase::defaultLogFolder(std::string& folder, bool create) {
    std::string home;
    if (!platform::Users::consoleUserHome(home) || home.empty()) return false;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::string logs = home + "/Library/Logs";
    if (create && !createLogFolder(logs)) return false;
    folder = logs;
    return true;
}

bool LogTargetBase::createLogFolder(const std::string& folder) {
    if (folder.empty()) return false;
    int fd = openFolder(folder, true);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int LogTargetBase::openLogFolderOf(const std::string& path) {
    return openFolder(folderPart(path), false);
}

bool LogTargetBase::isUsableLogFile(int fd, std::string* why) {
    struct stat st;
    const char* reason = nullptr;
    if (fstat(fd, &st) != 0) {
        reason = "cannot be examined";
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else if (st.st_nlink != 1) {
        reason = "has more than one name";
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        uid_t console = 0;
        std::string name;
        if (!platform::Users::consoleUser(console, name) || st.st_uid != console) reason = "belongs to another user";
    }
    if (reason && why) *why = reason;
    return reason == nullptr;
}

int LogTargetBase::openLogFile(const std::string& path, bool* created) {
    if (created) *created = false;
    if (path.empty()) return -1;
    int dirfd = openFolder(folderPart(path), false);
    if (dirfd < 0) return -1;
    std::string name = lastPart(path);
    // Non-blocking: a FIFO planted at the path must not stop the process in
    // open(); whatever opens is then refused below unless it is a plain file.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::openat(dirfd, name.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        if (created) *created = true;
        uid_t uid;
        gid_t gid;
        if (fchmod(fd, 0644) != 0) { /* best effort: the umask already limits it */
        }
        if (ownerFor(path, uid, gid) && fchown(fd, uid, gid) != 0) { /* best effort */
        }
    } else if (errno == EEXIST) {
        fd = ::openat(dirfd, name.c_str(), flags);
    }
    const int openError = errno;
    ::close(dirfd);
    if (fd < 0) {
        // No reader on a planted FIFO (ENXIO) or a link (ELOOP): say so, as
        // for any other refusal.
        if (openError == ENXIO || openError == ELOOP)
            std::fprintf(stderr, "Log file %s refused: %s\n", path.c_str(),
                         openError == ENXIO ? "not a regular file" : "a symbolic link");
        return -1;
    }
    std::string why;
    if (!isUsableLogFile(fd, &why)) {
        std::fprintf(stderr, "Log file %s refused: %s\n", path.c_str(), why.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace quil
