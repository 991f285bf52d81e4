/*
 * Small string, number, version and system helpers over std::string. The copy, conversion and
 * version-text helpers return true unconditionally, and only utilCreateGUID, utilGetCPUBitness and
 * utilGetOSVersion can report failure. utilParseVersion splits on "." and parses each piece with
 * utilStringToInt, and utilCompareVersions orders two four-part arrays.
 */
#include "util/StringUtils.h"

#include "platform/SystemVersion.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

bool utilCopyString(const std::string& source, std::string& destination) {
    destination = source;
    return true;
}

bool utilAssignString(const std::string& source, std::string& destination) {
    destination = source;
    return true;
}

std::string utilMakeStringCopy(const std::string& source) {
    return source;
}

bool utilIntToString(int value, std::string& text) {
    text = utilIntToStringN(value);
    return true;
}

std::string utilIntToStringN(int value) {
    char buf[256];
    snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

bool utilInt64ToString(int64_t value, std::string& text) {
    char buf[64];
    // The cast matches "%lld" whatever type int64_t is defined as.
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    text = buf;
    return true;
}

// Skips leading blanks, reads one optional sign and then digits up to the first non-digit; text
// with no digits gives 0.
int utilStringToInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 lets "-2147483648" come out as INT_MIN exactly, while
        // "99999999999" clamps to INT_MAX and "-99999999999" to INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;  // saturate; keep reading nothing more
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool utilCreateGUID(std::string& text) {
    unsigned char b[16];
    if (getentropy(b, sizeof b) != 0) return false;
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    char buf[40];
    // Gives 32 upper-case hex digits in 8-4-4-4-12 groups, 36 characters, which fits the 40-byte
    // buffer.
    snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2],
             b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    text = buf;
    return true;
}

void utilGetErrorText(std::string& text, int number) {
    // -1 takes errno as it stands when the call is made.
    if (number == -1) number = errno;
    char buf[256];
    // The GNU form may return a static string instead of filling buf, so the returned pointer is
    // used. The text reads "Error <number> <message>".
    const char* message = strerror_r(number, buf, sizeof buf);  // GNU form
    text = "Error " + std::to_string(number) + " " + (message ? message : "");
}

void utilReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search would match at every position, so the text is left unchanged.
    if (search.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Skipping past the inserted text keeps a replacement that contains the search from being
        // replaced again: "a" to "aa" in "aa" gives "aaaa".
        pos += replacement.size();
    }
}

int utilSplitString(std::vector<std::string>& pieces, const std::string& text, const std::string& separator) {
    pieces.clear();
    // Empty text gives no pieces rather than one empty piece.
    if (text.empty()) return 0;
    if (separator.empty()) {
        pieces.push_back(text);
        return 1;
    }
    size_t start = 0;
    size_t p;
    while ((p = text.find(separator, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, p - start));
        start = p + separator.size();
    }
    // The remainder is always added, so n separators give n + 1 pieces, empty ones included:
    // "1..2" gives "1", "", "2".
    pieces.push_back(text.substr(start));
    return static_cast<int>(pieces.size());
}

bool utilParseVersion(const std::string& text, int parts[4]) {
    std::vector<std::string> pieces;
    int n = utilSplitString(pieces, text, ".");
    // Only the first four pieces are read, and entries past the number of pieces keep their
    // values; "10.4.x" gives 10, 4, 0.
    for (int i = 0; i < n && i < 4; ++i) parts[i] = utilStringToInt(pieces[i]);
    return true;
}

int utilCompareVersions(const int a[4], const int b[4]) {
    for (int i = 0; i < 4; ++i) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    return 0;
}

bool utilVersionToString(const int version[3], std::string& text) {
    text = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]);
    return true;
}

bool utilGetCPUBitness(int& bits) {
    struct utsname name;
    if (uname(&name) != 0) return false;
    // Only the machine name "i386" counts as 32-bit; every other name gives 64.
    bits = std::strcmp(name.machine, "i386") == 0 ? 32 : 64;
    return true;
}

bool utilGetOSVersion(int version[3]) {
    return platform::SystemVersion::get(version);
}

std::string utilReplaceExtension(const std::string& path, const std::string& extension) {
    size_t dot = path.find_last_of('.');
    // The extension is expected to bring its own dot: "a.txt" with ".log" gives "a.log", and "a"
    // gives "a.log".
    if (dot == std::string::npos) return path + extension;
    return path.substr(0, dot) + extension;
}

void utilAppendKeyValue(const std::string& key, int value, std::string& list) {
    std::string entry = key + ":" + std::to_string(value);
    // The new entry goes in front: adding "a" 1 to "b:2" gives "a:1,b:2".
    list = list.empty() ? entry : entry + "," + list;
}
