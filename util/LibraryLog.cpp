/*
 * Sends one library message to the first sink found: the caller's logger, else the hook callback,
 * else the hook's global logger, else nowhere.
 */
#include "util/LibraryLog.h"

#include "util/Logger.h"

#include <cstdio>

std::atomic<UtilLogCallback> utilLogCallback{nullptr};
std::atomic<quil::Logger*> utilGlobalLogger{nullptr};

void utilSetLibraryLogHook(UtilLogCallback callback, quil::Logger* logger) {
    utilLogCallback.store(callback);
    utilGlobalLogger.store(logger);
}

void utilLibraryLogV(quil::Logger* logger, int level, const char* component, const char* format, va_list args) {
    if (!format) return;
    const char* comp = component ? component : "";
    if (logger) {
        logger->vlog(level, "", comp, format, args);
        return;
    }
    if (UtilLogCallback cb = utilLogCallback.load()) {
        char message[4096];
        // The callback takes no va_list, so the text is formatted here, cut to 4095 characters,
        // and passed through "%s" so its % signs are not read again.
        vsnprintf(message, sizeof message, format, args);
        cb(level, "QUILUtils", comp, "", "", "%s", message);
        return;
    }
    if (quil::Logger* global = utilGlobalLogger.load()) global->vlog(level, "", comp, format, args);
}

void utilLibraryLog(quil::Logger* logger, int level, const char* component, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    utilLibraryLogV(logger, level, component, format, args);
    va_end(args);
}
