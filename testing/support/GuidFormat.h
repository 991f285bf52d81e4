// Test support: checks the form of the identifiers the program makes. Header
// only and free of the project's libraries; any thread may call it.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// True when `text` is 8-4-4-4-12 upper-case hexadecimal digits (`braced`:
// inside "{" and "}").
inline bool isGuid(const std::string& text, bool braced) {
    std::string t = text;
    if (braced) {
        if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
        t = t.substr(1, 36);
    }
    if (t.size() != 36) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? t[i] != '-' : !((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'A' && t[i] <= 'F'))) return false;
    }
    return true;
}

}  // namespace testsupport
