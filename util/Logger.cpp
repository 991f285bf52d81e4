/*
 * Holds a target key and four component strings, turning NULL into empty text, and passes every
 * message to LoggingCore::dispatch with a time of 0. Each level method expands QUIL_FORWARD, which
 * starts the argument list and calls vlog through the virtual table. So vlog is the one place
 * where messages leave a logger.
 */
#include "util/Logger.h"

#include "util/LoggingCore.h"

namespace quil {

namespace {
// Lets NULL arguments build empty std::strings, so no later c_str() call is made on a null
// pointer.
const char* orEmpty(const char* s) {
    return s ? s : "";
}
}  // namespace

Logger::Logger(const char* key, const char* component1, const char* component2, const char* component3,
               const char* component4)
    : core_(LoggingCore::getInstance()), key_(orEmpty(key)) {
    components_[0] = orEmpty(component1);
    components_[1] = orEmpty(component2);
    components_[2] = orEmpty(component3);
    components_[3] = orEmpty(component4);
}

Logger::Logger(const char* key) : core_(LoggingCore::getInstance()), key_(orEmpty(key)) {}

Logger::~Logger() = default;

// An index outside 1..4 returns a static empty string that lives for the whole program, so the
// returned reference stays valid.
const std::string& Logger::getComponent(int index) const {
    static const std::string empty;
    if (index < 1 || index > 4) return empty;
    return components_[index - 1];
}

// Must be expanded inside a variadic function whose last named parameter is "format", since
// va_start needs it. A NULL format returns before va_start, so va_end is never needed on that
// path.
#define QUIL_FORWARD(level, e1, e2)        \
    do {                                   \
        if (!format) return;               \
        va_list args;                      \
        va_start(args, format);            \
        vlog(level, e1, e2, format, args); \
        va_end(args);                      \
    } while (0)

void Logger::trace(const char* format, ...) {
    QUIL_FORWARD(LEVEL_TRACE, "", "");
}
void Logger::debug(const char* format, ...) {
    QUIL_FORWARD(LEVEL_DEBUG, "", "");
}
void Logger::info(const char* format, ...) {
    QUIL_FORWARD(LEVEL_INFO, "", "");
}
void Logger::warn(const char* tag, const char* format, ...) {
    QUIL_FORWARD(LEVEL_WARN, tag, "");
}
void Logger::error(const char* tag, const char* format, ...) {
    QUIL_FORWARD(LEVEL_ERROR, tag, "");
}
void Logger::fatal(const char* tag, const char* format, ...) {
    QUIL_FORWARD(LEVEL_FATAL, tag, "");
}
void Logger::log(int level, const char* extra1, const char* extra2, const char* format, ...) {
    QUIL_FORWARD(level, extra1, extra2);
}

#undef QUIL_FORWARD

void Logger::vlog(int level, const char* extra1, const char* extra2, const char* format, va_list args) {
    // The time passed on is 0.
    if (!format || !core_) return;
    core_->dispatch(key_.c_str(), level, components_[0].c_str(), components_[1].c_str(), components_[2].c_str(),
                    components_[3].c_str(), orEmpty(extra1), orEmpty(extra2), format, args, 0);
}

}  // namespace quil
