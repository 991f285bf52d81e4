// The utility library's own log rule. The library's classes (XML parser,
// command-line parser, file utilities, events, ...) take an optional
// quil::Logger from their caller; without one, their messages go to the
// library log hook: first utilLogCallback, else utilGlobalLogger, else they
// are dropped. Nothing in the installer sets the hook; tests and tools may.
//
// Thread safety: utilLibraryLog may be called from any thread; set the hook
// with utilSetLibraryLogHook before threads start logging (the hook is held
// in atomics, so a late change is safe but may miss messages in flight).
#ifndef JRX_UTIL_LIBRARYLOG_H
#define JRX_UTIL_LIBRARYLOG_H

#include <atomic>
#include <cstdarg>

namespace quil {
class Logger;
}

// (level, module name, component, text 3, text 4, format, ...)
typedef void (*UtilLogCallback)(int level, const char* module, const char* component, const char* text3,
                                const char* text4, const char* format, ...);

extern std::atomic<UtilLogCallback> utilLogCallback;
extern std::atomic<quil::Logger*> utilGlobalLogger;

// Sets (or, with NULLs, clears) the library log hook.
void utilSetLibraryLogHook(UtilLogCallback callback, quil::Logger* logger);

// Logs one message by the library rule: through `logger` when given (its
// log with an empty extra field 1 and `component` as extra field 2), else
// through the hook with the module name "QUILUtils", else nowhere.
void utilLibraryLog(quil::Logger* logger, int level, const char* component, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void utilLibraryLogV(quil::Logger* logger, int level, const char* component, const char* format, va_list args);

#endif
