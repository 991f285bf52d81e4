/*
 * Formats a time in milliseconds as local ISO-8601 text with a colon in the UTC offset,
 * lower-cases a GUID from utilCreateGUID and copies C strings within a bound.
 * utilGetISO8601Timestamp reads the real-time clock and hands its milliseconds to the formatter.
 */
#include "util/TimeStamps.h"

#include "util/StringUtils.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

void utilFormatISO8601Timestamp(int64_t timeMs, std::string& out) {
    time_t seconds = static_cast<time_t>(timeMs / 1000);
    int millis = static_cast<int>(timeMs % 1000);
    // Division truncates toward zero, so a negative time gives a negative remainder: -1 ms gives
    // seconds 0 and millis -1, corrected here to second -1 and millis 999.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    struct tm tmv;
    localtime_r(&seconds, &tmv);
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tmv);
    // The offset is split into hours and minutes after taking its sign: 19800 s gives 5 and
    // 1800/60 = 30, so "+05:30"; -10800 s gives "-03:00".
    long offset = tmv.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char buf[256];
    snprintf(buf, sizeof buf, "%s.%03d%c%02ld:%02ld", date, millis, sign, offset / 3600, (offset % 3600) / 60);
    out = buf;
}

void utilGetISO8601Timestamp(std::string& out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    utilFormatISO8601Timestamp(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, out);
}

bool utilCreateLowerCaseGUID(std::string& out) {
    if (!utilCreateGUID(out)) return false;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

bool utilStrlcpy(char* destination, size_t size, const char* source) {
    if (!destination || !source) return false;
    if (size > 0) {
        size_t n = std::strlen(source);
        if (n > size - 1) n = size - 1;
        std::memcpy(destination, source, n);
        destination[n] = '\0';
    }
    // With size 0 nothing is written, yet the result still reports whether source had text.
    return source[0] != '\0';
}

void utilPlatformInitialize() {}

void utilPlatformUninitialize() {}
