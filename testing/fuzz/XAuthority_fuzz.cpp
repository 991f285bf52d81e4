// Fuzzes the reading of an X authority file (a file of the user's, read by
// the elevated installer for the cookie of the display handed to it): for a
// few hosts and display numbers, find the cookie. Nothing may crash or read
// out of bounds, and a cookie found is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/DisplayAccess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const char* host : {"", "desk", "a"})
        for (const char* number : {"", "0", "10"}) {
            std::string cookie;
            if (platform::DisplayAccess::findCookie(content, host, number, cookie) && cookie.empty()) abort();
        }
    return 0;
}
