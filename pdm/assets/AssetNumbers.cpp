/*
 * Reads decimal text the way atoi does into a 32-bit sequence number or a 63-bit size. One shared
 * parser collects digits in 64 bits against a ceiling given by each field, and the two public
 * functions only narrow its result.
 */
#include "pdm/assets/AssetNumbers.h"

#include <cctype>
#include <limits>

namespace tarvo {
namespace PackageDownloadManager {

namespace {

// The atoi-style value of text, if it lies in [0, max].
bool parseLeading(const std::string& text, uint64_t max, uint64_t& value) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t result = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Refuses before multiplying, so result never wraps. For max 4294967295 and the text
        // "4294967296": after 429496729, the digit 6 gives (4294967295-6)/10 = 429496728, which is
        // below result, so the call returns false. The digit 5 would pass and give 4294967295.
        if (result > (max - digit) / 10) return false;
        result = result * 10 + digit;
    }
    // "-0" is 0; any other negative number cannot be a count or a size.
    if (negative && result != 0) return false;
    value = result;
    return true;
}

}  // namespace

bool parseSequenceNumber(const std::string& text, uint32_t& value) {
    uint64_t result = 0;
    if (!parseLeading(text, std::numeric_limits<uint32_t>::max(), result)) return false;
    value = static_cast<uint32_t>(result);
    return true;
}

bool parseAssetSize(const std::string& text, int64_t& value) {
    uint64_t result = 0;
    if (!parseLeading(text, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), result)) {
        return false;
    }
    value = static_cast<int64_t>(result);
    return true;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
