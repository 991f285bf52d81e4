// quil::LogTargetDefault: the file log target. Writes one line per message:
//   <MM/DD/YY HH:MM:SS>:<ms> | [LEVEL] | c1 | c2 | c3 | c4 | x1 | x2 | <tid> | message
// serialises writers of the same file across threads and processes (an
// in-process mutex, then the file's LogFileSemaphore, waited for at most a
// bound: past it the line is written without the lock rather than lost),
// replaces messages that carry access tokens by a warning line, cuts
// formatted messages to 4094 characters, and rolls the file over once it
// reaches 10 MiB (checked at open and then at most once an hour of log
// time): the content is copied to "<path without extension> <MM-DD-YYYY
// HH-MM-SS>.<extension>" (never overwriting an earlier archive) and the
// live file is emptied.
//
// Thread safety: write() may be called from any thread; configuration and
// open/close come from the owner (through the router).
#ifndef JRX_UTIL_LOGTARGETDEFAULT_H
#define JRX_UTIL_LOGTARGETDEFAULT_H

#include "util/LogTargetBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quil {

class LogFileSemaphore;

class LogTargetDefault : public LogTargetBase {
public:
    // Size at which the file is rolled over.
    static const int64_t kRollOverSize = 10485760;
    // Longest formatted message written (longer ones are cut).
    static const size_t kMaxMessage = 4094;
    // Project id of the file's semaphore set.
    static const int kProjectId = 11;
    // Default bound of a wait for the file lock.
    static const int64_t kDefaultLockTimeoutMs = 2000;

    explicit LogTargetDefault(const char* name);
    ~LogTargetDefault() override;

    bool openFile(int& fd) override;
    bool open() override;
    bool close() override;
    bool write(int level, const char* component1, const char* component2, const char* component3,
               const char* component4, const char* extra1, const char* extra2, const char* format, va_list* args,
               int64_t timeMs) override;

    // The bound of one wait for the file lock (tests shorten it). After a
    // wait ran out, later waits are short until the lock is taken again, so a
    // hung holder slows the others only briefly.
    void setLockTimeoutMs(int64_t ms) { lockTimeoutMs_ = ms; }

    // Whether lines carry the thread id (false on systems 10.5 and older).
    bool showsThreadId() const { return showThreadId_; }

    // The level name printed for `level` ("TRACE" .. "NONE", else "ALL").
    static const char* levelName(int level);
    // True when `message` carries an access or device token and must not be
    // written.
    static bool containsAccessToken(const char* message);
    // The archive name for a roll-over of `path` at local time `when`
    // (seconds since the epoch), before any uniqueness suffix.
    static std::string rolledOverName(const std::string& path, int64_t when);

private:
    bool rollOverCheck();
    bool lockFile();
    void unlockFile();

    std::mutex writeMutex_;  // serialises this process's writers; taken first
    std::unique_ptr<LogFileSemaphore> fileLock_;
    bool showThreadId_;
    int64_t lastRollCheck_;
    int64_t lastLineTime_;
    int64_t lockTimeoutMs_;
    bool lockSuspect_;  // the last wait ran out
};

}  // namespace quil

#endif
