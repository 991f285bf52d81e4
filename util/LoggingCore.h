// quil::LoggingCore: the process-wide log router. It files the registered
// log targets by their names and hands each message to every target filed
// under the logger's key, in registration order. It knows nothing about
// files or line formats; the targets do. It does not own the targets; it
// counts its registrations in each target's use count.
//
// Thread safety: all operations are safe for concurrent use. Registration
// and removal may run while other threads log: the map is guarded by a
// reader/writer gate that lets a waiting registration in ahead of new
// messages, and removeTarget waits for messages that are being written to
// finish before it closes a target. A target's write must not log through
// the router itself.
#ifndef JRX_UTIL_LOGGINGCORE_H
#define JRX_UTIL_LOGGINGCORE_H

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quil {

class LogTargetBase;

class LoggingCore {
public:
    // The router, created on first use; lives until process exit.
    static LoggingCore* getInstance();

    // Opens the target and files it under its name. False for NULL or when
    // its open fails (nothing is registered then). A target already filed is
    // opened again but not counted again (true).
    bool addTarget(LogTargetBase* target);

    // Takes the target off its name's list and closes it when its use count
    // drops to 0 (the result is then the close's result). False for NULL or
    // a target not in its name's list; true when its name is not filed at all.
    bool removeTarget(LogTargetBase* target);

    // Formats and writes one message to every target under `key`, each with
    // its own copy of the argument list. timeMs 0 means now. A NULL key or
    // format, or a key with no target, drops the message.
    void dispatch(const char* key, int level, const char* component1, const char* component2, const char* component3,
                  const char* component4, const char* extra1, const char* extra2, const char* format, va_list args,
                  int64_t timeMs);

    // As dispatch, for a finished message: it is written verbatim (no %
    // expansion and no length cut) with the caller's time stamp (ms since
    // the epoch; 0 means now).
    void dispatchFormatted(const char* key, int level, const char* component1, const char* component2,
                           const char* component3, const char* component4, const char* extra1, const char* extra2,
                           const char* message, int64_t timeMs);

    // The number of targets filed under `name` (tests and diagnostics).
    size_t targetCount(const std::string& name) const;

private:
    LoggingCore() = default;
    ~LoggingCore() = default;
    LoggingCore(const LoggingCore&) = delete;
    LoggingCore& operator=(const LoggingCore&) = delete;

    void deliver(const char* key, int level, const char* c1, const char* c2, const char* c3, const char* c4,
                 const char* e1, const char* e2, const char* format, va_list* args, int64_t timeMs);

    // Many messages at once, or one registration change; a waiting change
    // holds back new messages so that busy loggers cannot starve it.
    class Gate {
    public:
        void lockShared();
        void unlockShared();
        void lock();
        void unlock();

    private:
        std::mutex mutex_;
        std::condition_variable condition_;
        int readers_ = 0;
        int writersWaiting_ = 0;
        bool writing_ = false;
    };
    struct SharedHold {
        explicit SharedHold(Gate& g) : gate(g) { gate.lockShared(); }
        ~SharedHold() { gate.unlockShared(); }
        Gate& gate;
    };
    struct ExclusiveHold {
        explicit ExclusiveHold(Gate& g) : gate(g) { gate.lock(); }
        ~ExclusiveHold() { gate.unlock(); }
        Gate& gate;
    };

    mutable Gate gate_;
    std::map<std::string, std::vector<LogTargetBase*>> targets_;
};

}  // namespace quil

#endif
