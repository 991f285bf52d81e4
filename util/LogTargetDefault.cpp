#include "util/LogTargetDefault.h"

#include "platform/ScopedFd.h"
#include "platform/SystemVersion.h"
#include "platform/ThreadId.h"
#include "util/LogFileSemaphore.h"
#include "util/Logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace quil {

namespace {

const char* orEmpty(const char* s) {
    return s ? s : "";
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* name)
    : showThreadId_(true),
      lastRollCheck_(0),
      lastLineTime_(0),
      lockTimeoutMs_(kDefaultLockTimeoutMs),
      lockSuspect_(false) {
    setName(name);
    int version[3];
    if (platform::SystemVersion::get(version) && version[0] <= 10 && version[1] <= 5) showThreadId_ = false;
}

LogTargetDefault::~LogTargetDefault() {
    fileLock_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

const char* LogTargetDefault::levelName(int level) {
    switch (level) {
        case 10:
            return "TRACE";
        case 20:
            return "DEBUG";
        case 30:
            return "INFO";
        case 40:
            return "WARN";
        case 50:
            return "ERROR";
        case 60:
            return "FATAL";
        case 70:
            return "NONE";
        default:
            return "ALL";
    }
}

bool LogTargetDefault::containsAccessToken(const char* message) {
    if (!message) return false;
    const char* first = std::strstr(message, "eyJ");
    if (!first) return false;
    // A ".eyJ" that ends in the first "eyJ" itself counts too.
    const char* from = first > message ? first - 1 : first;
    return std::strstr(from, ".eyJ") != nullptr;
}

std::string LogTargetDefault::rolledOverName(const std::string& path, int64_t when) {
    time_t t = static_cast<time_t>(when);
    struct tm tmv;
    localtime_r(&t, &tmv);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%m-%d-%Y %H-%M-%S", &tmv);
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        // No extension: the archive gets ".log" so it is not mistaken for a
        // live file.
        return path + " " + stamp + ".log";
    }
    return path.substr(0, dot) + " " + stamp + path.substr(dot);
}

bool LogTargetDefault::openFile(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    std::string path = getFullPath();
    bool created = false;
    fd = openLogFile(path, &created);
    return fd >= 0;
}

bool LogTargetDefault::open() {
    std::lock_guard<std::mutex> guard(writeMutex_);
    if (!enabled_.load()) return false;
    if (getFullPath().empty()) {
        std::string folder;
        if (!defaultLogFolder(folder, true)) return false;
        std::lock_guard<std::mutex> lock(configMutex_);
        fullPath_ = folder + "/" + fileName_;
    }
    if (!openFile(fd_)) return false;
    if (!fileLock_) {
        fileLock_.reset(new LogFileSemaphore());
        fileLock_->attach(getFullPath(), kProjectId);
    }
    lastRollCheck_ = lastLineTime_ = static_cast<int64_t>(time(nullptr));
    if (lockFile()) {
        rollOverCheck();
        unlockFile();
    }
    isOpen_.store(true);
    return true;
}

bool LogTargetDefault::close() {
    std::lock_guard<std::mutex> guard(writeMutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    fileLock_.reset();
    isOpen_.store(false);
    return true;
}

bool LogTargetDefault::lockFile() {
    if (!fileLock_ || !fileLock_->isAttached()) return false;
    int64_t bound = lockSuspect_ ? 50 : lockTimeoutMs_;
    if (fileLock_->lock(bound)) {
        lockSuspect_ = false;
        return true;
    }
    lockSuspect_ = true;
    return false;
}

void LogTargetDefault::unlockFile() {
    if (fileLock_) fileLock_->unlock();
}

bool LogTargetDefault::rollOverCheck() {
    const std::string path = getFullPath();
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Every step works inside the folder opened once, without following
    // links: the folder may be the user's own.
    int dirfd = openLogFolderOf(path);
    if (dirfd < 0) return false;
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        ::close(dirfd);
        return false;
    }
    if (static_cast<int64_t>(st.st_size) < kRollOverSize) {
        ::close(dirfd);
        return true;
    }

    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    bool copied = false;
    // The file may have been replaced since the look above: what is opened is
    // judged again by the rule, and nothing here waits on a FIFO. The copy is
    // read and the log truncated through the same descriptor.
    const platform::FileRule rule = fileRule();
    int in = platform::openUnderRuleAt(dirfd, name, O_RDWR, 0, rule, nullptr);
    struct stat live;
    if (in >= 0 && ::fstat(in, &live) != 0) {
        ::close(in);
        in = -1;
    }
    if (in >= 0) {
        const std::string fullBase = rolledOverName(path, static_cast<int64_t>(time(nullptr)));
        const std::string base = slash == std::string::npos ? fullBase : fullBase.substr(slash + 1);
        std::string archive = base;
        int out = -1;
        // Never overwrite an earlier archive made in the same second. Made
        // for root alone until it holds the copy.
        for (int n = 1; n < 1000; ++n) {
            out = platform::openUnderRuleAt(dirfd, archive, O_WRONLY | O_CREAT | O_EXCL, 0600, rule, nullptr);
            if (out >= 0 || errno != EEXIST) break;
            size_t dot = base.find_last_of('.');
            archive = base.substr(0, dot) + " " + std::to_string(n) + base.substr(dot);
        }
        if (out >= 0) {
            char buf[4096];
            copied = true;
            for (;;) {
                ssize_t n = ::read(in, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    copied = false;
                    break;
                }
                if (n == 0) break;
                if (!platform::writeAll(out, buf, static_cast<size_t>(n))) {
                    copied = false;
                    break;
                }
            }
            // The archive belongs to whoever owns the live log (the console
            // user for a log in their folder), and nobody may read it who
            // may not read the log.
            if (copied && geteuid() == 0 && live.st_uid != 0 && fchown(out, live.st_uid, live.st_gid) != 0) {
                /* best effort: it stays root's */
            }
            if (copied && fchmod(out, live.st_mode & 0644) != 0) { /* it stays root's alone */
            }
            if (::close(out) != 0) copied = false;
            if (!copied) ::unlinkat(dirfd, archive.c_str(), 0);
        }
        if (copied && ::ftruncate(in, 0) != 0) { /* the next check tries again */
        }
        ::close(in);
    }
    ::close(dirfd);
    return openFile(fd_);
}

bool LogTargetDefault::write(int level, const char* component1, const char* component2, const char* component3,
                             const char* component4, const char* extra1, const char* extra2, const char* format,
                             va_list* args, int64_t timeMs) {
    if (level < level_.load() || !format) return true;
    std::lock_guard<std::mutex> guard(writeMutex_);
    if (!isOpen_.load() || fd_ < 0 || !fileLock_ || !fileLock_->isAttached()) return true;
    // Past the bound the line is written without the lock: a hung or dead
    // holder must not stop this process's logging, and no line is lost.
    const bool locked = lockFile();

    // Time of the line.
    int64_t seconds;
    int millis;
    if (timeMs != 0) {
        seconds = timeMs / 1000;
        millis = static_cast<int>(timeMs % 1000);
    } else {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        seconds = tv.tv_sec;
        millis = static_cast<int>(tv.tv_usec / 1000);
    }

    if (locked && lastLineTime_ - lastRollCheck_ >= 3600) {
        if (rollOverCheck()) lastRollCheck_ = lastLineTime_;
    }
    lastLineTime_ = seconds;

    char formatted[4096];
    const char* message = format;
    if (args) {
        vsnprintf(formatted, kMaxMessage + 1, format, *args);
        message = formatted;
    }
    int printedLevel = level;
    if (containsAccessToken(message)) {
        message = "Found access/device token. Log skipped.";
        printedLevel = LEVEL_WARN;
    }

    time_t t = static_cast<time_t>(seconds);
    struct tm tmv;
    localtime_r(&t, &tmv);
    char stamp[64];
    // The C locale's "%x %X".
    strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &tmv);
    char timeField[80];
    snprintf(timeField, sizeof timeField, "%s:%.3d", stamp, millis);

    const std::string& sep = separator_;
    std::string line;
    line.reserve(256 + std::strlen(message));
    line += timeField;
    line += sep;
    line += "[";
    line += levelName(printedLevel);
    line += "]";
    line += sep;
    for (const char* c : {component1, component2, component3, component4, extra1, extra2}) {
        line += orEmpty(c);
        line += sep;
    }
    if (showThreadId_) line += std::to_string(platform::currentThreadId());
    line += sep;
    line += message;
    line += "\n";
    if (fd_ >= 0) platform::writeAll(fd_, line.data(), line.size());

    if (locked) unlockFile();
    return true;
}

}  // namespace quil
