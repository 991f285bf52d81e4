/*
 * Holds the part every log target shares: settings read and written under configMutex_, the level
 * marker rule, and opening of log folders and files through the platform's file rules. ownerFor
 * decides when something root creates inside the console user's home is handed to that user, both
 * for folders (openFolder) and for new log files (openLogFile). setLogFile builds fullPath_ first
 * and then calls the subclass's openFile, so the path must be stored before any open.
 */
#include "util/LogTargetBase.h"

#include "platform/Users.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace quil {

namespace {

// Who should own what an elevated process creates at `path`: the console
// user when the path lies inside their home, else nobody in particular
// (the creator keeps it).
bool ownerFor(const std::string& path, uid_t& uid, gid_t& gid) {
    // Only a process with effective uid 0 hands ownership away; any other creator keeps what it
    // makes.
    if (geteuid() != 0) return false;
    std::string home;
    std::string name;
    if (!platform::Users::consoleUserHome(home) || !platform::Users::consoleUser(uid, name, gid)) return false;
    // A console user who is root needs no handover.
    if (uid == 0) return false;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // The prefix must end at a separator: home "/Users/a" matches "/Users/a/x" but not
    // "/Users/ab/x", and not the home itself, since the path must be strictly longer.
    return path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/';
}

// The start of a line of this target's: the time stamp ("%m/%d/%y
// %H:%M:%S", a colon and at least three digits of milliseconds) and the
// separator before the level.
bool beginsWithLogLine(int fd) {
    // Each 'D' in the shape stands for one digit and every other character must match exactly; the
    // 8 extra bytes read leave room for more millisecond digits and the " | [" that follows.
    const std::string shape = "DD/DD/DD DD:DD:DD:DDD";
    std::string head(shape.size() + 8, '\0');
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    // An empty file counts as a log, so an empty file of root's is accepted.
    if (st.st_size == 0) return true;
    const ssize_t n = ::pread(fd, &head[0], head.size(), 0);
    // A file shorter than the shape plus the 4-byte separator cannot begin with a log line.
    if (n < 0 || static_cast<size_t>(n) < shape.size() + 4) return false;
    head.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = head[i] >= '0' && head[i] <= '9';
        if (shape[i] == 'D' ? !digit : head[i] != shape[i]) return false;
    }
    size_t i = shape.size();
    while (i < head.size() && head[i] >= '0' && head[i] <= '9') ++i;
    // For "01/02/03 04:05:06:789 | [INFO]" the loop stops at index 21, and " | [" matches there; a
    // fourth millisecond digit would simply be skipped first.
    return head.compare(i, 4, " | [") == 0;
}

// Opens the folder `path`, creating missing parts with `create` (0755, given
// to the console user inside their home); a descriptor or -1.
int openFolder(const std::string& path, bool create) {
    // Handed to openFolderUnderRule only when creating; a failed chown is ignored and the folder
    // stays the creator's.
    const std::function<void(int, const std::string&)> made = [](int fd, const std::string& sofar) {
        uid_t uid;
        gid_t gid;
        if (ownerFor(sofar, uid, gid) && fchown(fd, uid, gid) != 0) { /* best effort */
        }
    };
    return platform::openFolderUnderRule(path, nullptr, create ? &made : nullptr, 0755);
}

std::string folderPart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // A bare name lies in "." and "/x" lies in "/".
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

// setLevel runs here so that marker files take effect from the start.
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
    // Without a console user home the requested level stands and no marker is looked for.
    if (!defaultLogFolder(folder, false)) return;
    std::string file = getFileName();
    size_t dot = file.find_last_of('.');
    std::string base = dot == std::string::npos ? file : file.substr(0, dot);
    // For "QUIL.log" the base is "QUIL"; a .trace marker forces 10 even over a lower request,
    // while a .debug marker only lowers, so a requested 15 stays 15.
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
    // "logs/a.log" is refused because its last part differs from the whole; a refusal also
    // disables the target.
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
    // An open target reopens fd_ on the new path; a closed one only probes that the file can be
    // opened (creating it) and holds no descriptor afterwards.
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
    // An empty home counts as no home, so no path of the form "/Library/Logs" is built.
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

platform::FileRule LogTargetBase::fileRule() {
    platform::FileRule rule;
    rule.owners = platform::rootUserAndConsoleUser();
    // A file of root's is accepted only when it reads as a log of this target.
    rule.rootForm = [](int fd, const struct stat&) { return beginsWithLogLine(fd); };
    return rule;
}

int LogTargetBase::openLogFile(const std::string& path, bool* created) {
    if (created) *created = false;
    if (path.empty()) return -1;
    std::string why;
    bool made = false;
    const int fd = platform::openUnderRule(path, O_WRONLY | O_APPEND | O_CREAT, 0644, fileRule(), &why, &made);
    if (fd < 0) {
        // A file that is there and refused (a FIFO, a link, one of another
        // user's, a renamed file of root's): say so.
        if (errno == EPERM || errno == ELOOP || errno == ENXIO || errno == EISDIR)
            std::fprintf(stderr, "Log file %s refused: %s\n", path.c_str(), why.c_str());
        return -1;
    }
    // Mode and owner are set only on a file made by this call; an existing file keeps its own.
    if (made) {
        if (created) *created = true;
        uid_t uid;
        gid_t gid;
        if (fchmod(fd, 0644) != 0) { /* best effort: the umask already limits it */
        }
        if (ownerFor(path, uid, gid) && fchown(fd, uid, gid) != 0) { /* best effort */
        }
    }
    return fd;
}

}  // namespace quil
