// quil::Logger: the logging interface every class of the installer holds.
// A logger carries the name of the log target it writes to (its key, e.g.
// "JRX") and four component strings printed in every line; its operations
// take a level, a printf format and arguments and hand the message to the
// process-wide router, quil::LoggingCore, which passes it to every target
// registered under the key. A logger whose key has no target writes nothing
// and starts writing as soon as one is registered.
//
// Thread safety: a logger is immutable after construction; its operations
// may be called from any thread at once.
#ifndef JRX_UTIL_LOGGER_H
#define JRX_UTIL_LOGGER_H

#include <cstdarg>
#include <string>

namespace quil {

// Log levels. A target writes a message whose level is at least its own
// minimum level; NONE as a minimum level silences a target.
enum LogLevel : int {
    LEVEL_TRACE = 10,
    LEVEL_DEBUG = 20,
    LEVEL_INFO = 30,
    LEVEL_WARN = 40,
    LEVEL_ERROR = 50,
    LEVEL_FATAL = 60,
    LEVEL_NONE = 70
};

class LoggingCore;

class Logger {
public:
    // key selects the targets; the components are printed in this order in
    // every line. A NULL text leaves that string empty.
    Logger(const char* key, const char* component1, const char* component2, const char* component3,
           const char* component4);
    explicit Logger(const char* key);
    // Virtual so that a subclass deleted through a Logger* is destroyed whole.
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Levels 10, 20, 30 with both extra fields empty. A NULL format does
    // nothing.
    virtual void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Levels 40, 50, 60; the tag is extra field 1 (NULL: empty), extra field 2
    // is empty.
    virtual void warn(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void error(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void fatal(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Any level; NULL extra fields print empty.
    virtual void log(int level, const char* extra1, const char* extra2, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // The common end of all the others: passes the message to the router.
    // Every operation above calls it through the virtual table, so a subclass
    // that replaces vlog receives every message.
    virtual void vlog(int level, const char* extra1, const char* extra2, const char* format, va_list args);

    const std::string& getKey() const { return key_; }
    const std::string& getComponent(int index) const;  // index 1..4

protected:
    LoggingCore* core_;
    std::string key_;
    std::string components_[4];
};

}  // namespace quil

#endif
