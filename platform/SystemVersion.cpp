/*
 * Parses the emulated system version from the process-wide settings into major, minor and patch,
 * falling back to kDefault when the key is absent.
 */
#include "platform/SystemVersion.h"

#include "platform/Settings.h"

#include <cctype>
#include <string>

namespace platform {

const char* const SystemVersion::kDefault = "10.6.8";

bool SystemVersion::get(int version[3]) {
    std::string text = Settings::instance().getString("system.version", kDefault);
    int parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (true) {
        // Each part must start with a digit, so "", " 10.6", "10..1", a trailing '.' or a fourth
        // part all fail.
        if (count == 3 || i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        int value = 0;
        int digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // At most four digits per part keeps a value at 9999 or below, so "99999.1" fails and
            // `value` cannot overflow.
            if (++digits > 4) return false;
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        parts[count++] = value;
        if (i == text.size()) break;
        if (text[i] != '.') return false;
        ++i;
    }
    // The result is copied out only after the whole text has parsed.
    for (int k = 0; k < 3; ++k) version[k] = parts[k];
    return true;
}

}  // namespace platform
