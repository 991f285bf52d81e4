/*
 * Implements the store's process-wide logger. Construction prepares the console user's log folder,
 * attaches the cross-process LoggerSemaphore and registers a default log target at level 30.
 * setVerbosity sets the target's level and derives six enable flags from it. Each level entry
 * formats its message and passes it to write, which holds a per-process mutex and then the
 * semaphore around the dispatch. Fields A, B and C are copied out under their own mutex first, so
 * that mutex is never held while a line is written.
 */
#include "prefs/util/Logger.h"

#include "platform/FileManager.h"
#include "platform/Folders.h"
#include "prefs/util/LoggerSemaphore.h"
#include "prefs/util/NativeUtils.h"
#include "util/LogTargetDefault.h"
#include "util/LoggingCore.h"

#include <cstdarg>
#include <cstdio>

namespace {

const char* const kTargetName = "RZK";
const char* const kLogFileName = "Vexapp.log";

}  // namespace

const char* const Logger::kBuildVersion = "10.0.0.99";

Logger* Logger::getInstance() {
    // A function-local static: built once on the first call, with thread-safe initialisation under
    // C++11, and destroyed at exit.
    static Logger instance;
    return &instance;
}

// All six enable flags start false. So although the target starts at level 30, no level entry
// writes until setVerbosity sets them.
Logger::Logger()
    : quil::Logger(kTargetName),
      target_(nullptr),
      lock_(nullptr),
      traceEnabled_(false),
      debugEnabled_(false),
      infoEnabled_(false),
      warnEnabled_(false),
      errorEnabled_(false),
      fatalEnabled_(false),
      fieldA_(kTargetName) {
    std::string home;
    bool homeIsFolder = false;
    if (utilGetConsoleUserHomeFolder(home) && platform::FileManager::exists(home, &homeIsFolder) && homeIsFolder) {
        // Only the user's own processes (and root) read the user's logs.
        platform::Folders::createForConsoleUser(home + "/Library/Logs");
    }
    // The result of attaching is not checked. If it fails, the semaphore stays unattached, acquire
    // returns false, and write drops every line.
    lock_ = new LoggerSemaphore();
    lock_->attachToConsoleHome();
    target_ = new quil::LogTargetDefault(kTargetName);
    target_->setLevel(30);
    target_->setLogFile(kLogFileName, "");
    quil::LoggingCore::getInstance()->addTarget(target_);
    fieldB_ = kTargetName;
}

// Detaches from the semaphore set first, then unregisters the target from LoggingCore before
// deleting it.
Logger::~Logger() {
    lock_->detach();
    delete lock_;
    quil::LoggingCore::getInstance()->removeTarget(target_);
    delete target_;
}

int Logger::level() const {
    return target_->getLevel();
}

void Logger::setVerbosity(int32_t verbosity, const char* component, const char* key) {
    // Indexed by verbosity-1: verbosity 4 gives level 30, which enables info, warn, error and
    // fatal but not debug or trace. A value outside 1..6, such as 0, keeps the level but still
    // recomputes every flag from it.
    static const int kLevels[] = {60, 50, 40, 30, 20, 10};
    if (verbosity >= 1 && verbosity <= 6) target_->setLevel(kLevels[verbosity - 1]);
    const int level = target_->getLevel();
    traceEnabled_ = level <= 10;
    debugEnabled_ = level <= 20;
    infoEnabled_ = level <= 30;
    warnEnabled_ = level <= 40;
    errorEnabled_ = level <= 50;
    fatalEnabled_ = level <= 60;
    std::string a, b, c;
    {
        // The fields are copied under fieldsMutex_ so that the write calls below run without it.
        std::lock_guard<std::mutex> hold(fieldsMutex_);
        if (component) fieldC_ = component;
        if (key) fieldA_ = key;
        a = fieldA_;
        b = fieldB_;
        c = fieldC_;
    }
    // Without a component only the level, the flags and possibly field A change; nothing is
    // logged.
    if (!component) return;
    char message[kMaxMessage + 1];
    std::snprintf(message, sizeof message, "Build Version - %s", kBuildVersion);
    // The new component fills both field C and field D of these two lines.
    write(30, a.c_str(), b.c_str(), c.c_str(), c.c_str(), "", "", message);
    std::snprintf(message, sizeof message, "Logging Level verbosity Set  to %d", verbosity);
    write(30, a.c_str(), b.c_str(), c.c_str(), c.c_str(), "", "", message);
}

void Logger::logAt(int level, const std::atomic<bool>& enabled, const char* component, const char* format,
                   va_list args) {
    // The flag is checked before any formatting, so a disabled level costs no vsnprintf; a null
    // format is ignored.
    if (!enabled || !format) return;
    // The buffer holds kMaxMessage characters plus the terminator, so vsnprintf cuts longer text
    // to 1022 characters.
    char message[kMaxMessage + 1];
    std::vsnprintf(message, sizeof message, format, args);
    std::string a, b, c;
    {
        std::lock_guard<std::mutex> hold(fieldsMutex_);
        a = fieldA_;
        b = fieldB_;
        c = fieldC_;
    }
    // A null component becomes an empty field D.
    write(level, a.c_str(), b.c_str(), c.c_str(), component ? component : "", "", "", message);
}

// Generates one variadic entry per level; each passes its va_list to logAt with its fixed level
// and flag.
#define RZK_LEVEL_ENTRY(name, level, flag)                              \
    void Logger::name(const char* component, const char* format, ...) { \
        va_list args;                                                   \
        va_start(args, format);                                         \
        logAt(level, flag, component, format, args);                    \
        va_end(args);                                                   \
    }

RZK_LEVEL_ENTRY(logTrace, 10, traceEnabled_)
RZK_LEVEL_ENTRY(logDebug, 20, debugEnabled_)
RZK_LEVEL_ENTRY(logInfo, 30, infoEnabled_)
RZK_LEVEL_ENTRY(logWarn, 40, warnEnabled_)
RZK_LEVEL_ENTRY(logError, 50, errorEnabled_)
RZK_LEVEL_ENTRY(logFatal, 60, fatalEnabled_)

#undef RZK_LEVEL_ENTRY

bool Logger::write(int level, const char* fieldA, const char* fieldB, const char* fieldC, const char* fieldD,
                   const char* extra1, const char* extra2, const char* message) {
    // writeMutex_ is taken before the semaphore because LoggerSemaphore's held flag serves one
    // thread at a time. A failed acquire drops the line and returns false; otherwise the result is
    // that of release.
    std::lock_guard<std::mutex> hold(writeMutex_);
    if (!lock_->acquire()) return false;
    quil::LoggingCore::getInstance()->dispatchFormatted(kTargetName, level, fieldA, fieldB, fieldC, fieldD, extra1,
                                                        extra2, message, 0);
    return lock_->release();
}
