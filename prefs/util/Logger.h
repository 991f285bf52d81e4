// Logger: the preference store's own logger. It writes "Vexapp.log" in the
// console user's "Library/Logs" folder through the log target "RZK", and
// holds the store's cross-process LoggerSemaphore around every line, so that
// the lines of all processes of that user come out whole.
//
// Every line carries four fields: A, the key ("RZK", or the key of the last
// setVerbosity that gave one); B, "RZK"; C, the component of the last
// setVerbosity that gave one; D, the component named by the caller. Until
// the first setVerbosity nothing is written.
//
// The log file is never opened through a link (the target opens it with
// O_NOFOLLOW); a line whose lock cannot be taken within the lock's bound is
// dropped.
//
// Thread safety: safe for concurrent use; lines are written one at a time.
#ifndef JRX_PREFS_UTIL_LOGGER_H
#define JRX_PREFS_UTIL_LOGGER_H

#include "util/Logger.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class LoggerSemaphore;

namespace quil {
class LogTargetDefault;
}

class Logger : public quil::Logger {
public:
    // The process-wide logger, made on first use and destroyed at exit.
    static Logger* getInstance();

    // Verbosity 1..6 sets the target's level to 60, 50, 40, 30, 20, 10 (a
    // level marker file may still lower it); any other value keeps the level.
    // The six level entries are then enabled from the level. A non-null
    // component becomes field C and a non-null key field A; with a component,
    // the build version and the verbosity are logged at info.
    void setVerbosity(int32_t verbosity, const char* component, const char* key);

    // One line at level 10, 20, 30, 40, 50 or 60 when that level is enabled;
    // the message is cut to 1022 characters.
    void logTrace(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logDebug(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logInfo(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logWarn(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logError(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logFatal(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Hands one finished line to the target while holding the lock. False
    // when the lock could not be taken (the line is dropped) or not given
    // back.
    bool write(int level, const char* fieldA, const char* fieldB, const char* fieldC, const char* fieldD,
               const char* extra1, const char* extra2, const char* message);

    // The target's level (tests and diagnostics).
    int level() const;
    // The lock (tests).
    LoggerSemaphore* semaphore() const { return lock_; }

    // The build version written by setVerbosity.
    static const char* const kBuildVersion;
    // Longest message written (longer ones are cut).
    static constexpr size_t kMaxMessage = 1022;

private:
    Logger();
    ~Logger() override;

    void logAt(int level, const std::atomic<bool>& enabled, const char* component, const char* format, va_list args);

    quil::LogTargetDefault* target_;
    LoggerSemaphore* lock_;
    std::atomic<bool> traceEnabled_;
    std::atomic<bool> debugEnabled_;
    std::atomic<bool> infoEnabled_;
    std::atomic<bool> warnEnabled_;
    std::atomic<bool> errorEnabled_;
    std::atomic<bool> fatalEnabled_;
    std::mutex writeMutex_;           // one line at a time (the lock is one thread's)
    mutable std::mutex fieldsMutex_;  // guards the fields below; never held while writing
    std::string fieldA_;
    std::string fieldB_;
    std::string fieldC_;
};

#endif
