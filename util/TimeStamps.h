// Time stamps, lower-case GUIDs and bounded string copies for the
// telemetry events, plus the platform start-up and shut-down hooks.
//
// Thread safety: all functions may be called from any thread.
#ifndef JRX_UTIL_TIMESTAMPS_H
#define JRX_UTIL_TIMESTAMPS_H

#include <cstddef>
#include <cstdint>
#include <string>

// out = the current local time as "yyyy-MM-ddTHH:mm:ss.SSS+hh:mm" (always
// 29 characters).
void utilGetISO8601Timestamp(std::string& out);
// The same for a given time in milliseconds since the epoch.
void utilFormatISO8601Timestamp(int64_t timeMs, std::string& out);

// utilCreateGUID, then lower-cased; its result (out not lower-cased on
// failure).
bool utilCreateLowerCaseGUID(std::string& out);

// Copies at most size - 1 bytes of source and terminates when size > 0.
// False, nothing copied, for a NULL destination or source; otherwise true
// exactly when source is not empty.
bool utilStrlcpy(char* destination, size_t size, const char* source);

// Hooks with no effect on this platform.
void utilPlatformInitialize();
void utilPlatformUninitialize();

#endif
