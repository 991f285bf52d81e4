/*
 * Builds the helper's authentication token. The prefix and suffix come from the settings, each
 * checked for its length and for upper-case letters only. They are joined around the UTC minute of
 * the given time, and the joined text is hashed into hexadecimal with MD5Validator. The joined
 * input is zeroed afterwards.
 */
#include "bridge/HelperAuthToken.h"

#include <time.h>

#include <cstdio>

#include "core/validation/MD5Validator.h"
#include "platform/Settings.h"

namespace HelperAuthToken {

const char kPrefixKey[] = "helper.token_prefix";
const char kSuffixKey[] = "helper.token_suffix";
const char kDefaultPrefix[] = "QVRXA";
const char kDefaultSuffix[] = "KZM";

namespace {

bool isUpperLetters(const std::string& text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

// settings-keys: helper.token_prefix helper.token_suffix
std::string setting(const char* key, const char* defaultValue, size_t length) {
    const std::string value = platform::Settings::instance().getString(key, defaultValue);
    // A value of the wrong length, or with any character outside A to Z (a lower-case letter or a
    // digit, say), falls back to the built-in default.
    return isUpperLetters(value, length) ? value : std::string(defaultValue);
}

}  // namespace

std::string utcDateTimeString(int64_t wallMs) {
    // Integer division drops the milliseconds, and the format drops the seconds, so wallMs 0 and
    // wallMs 59999 give the same text and therefore the same token.
    const time_t seconds = static_cast<time_t>(wallMs / 1000);
    struct tm parts;
    if (!gmtime_r(&seconds, &parts)) return std::string();
    char text[64];
    std::snprintf(text, sizeof(text), "%02d%02d%04d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900,
                  parts.tm_hour, parts.tm_min);
    return text;
}

bool tokenAt(int64_t wallMs, std::string& token) {
    token.clear();
    std::string input = setting(kPrefixKey, kDefaultPrefix, 5);
    input += utcDateTimeString(wallMs);
    input += setting(kSuffixKey, kDefaultSuffix, 3);
    MD5Validator md5;
    const bool made = md5.computeHexDigest(reinterpret_cast<const unsigned char*>(input.data()),
                                           static_cast<uint32_t>(input.size()), token);
    // The input is as secret as the token; do not leave it in freed memory.
    volatile char* bytes = &input[0];
    for (size_t i = 0; i < input.size(); ++i) bytes[i] = 0;
    if (!made) token.clear();
    // True only when the digest was made and is exactly 32 characters long.
    return made && token.size() == 32;
}

}  // namespace HelperAuthToken
