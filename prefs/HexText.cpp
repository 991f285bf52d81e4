/*
 * Converts between bytes and upper-case hex. Encoding looks up each four-bit half in a table of
 * digits; decoding never fails, stopping a pair at the first character that is not a digit and
 * filling pairs past the end of the text with zero bytes.
 */
#include "prefs/HexText.h"

std::string bytesToHexUpper(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // The high half goes first: 0x7F gives "7" and then "F".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string bytesToHexUpper(const std::string& bytes) {
    return bytesToHexUpper(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint8_t hexPairToByte(const char* text, size_t available) {
    unsigned value = 0;
    for (size_t i = 0; i < 2 && i < available; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        // For "FF": 15, then 15 × 16 + 15 = 255.
        value = (value << 4) + digit;
    }
    return static_cast<uint8_t>(value);
}

std::string hexToBytes(const std::string& text, size_t pairs) {
    std::string bytes;
    bytes.reserve(pairs);
    for (size_t i = 0; i < pairs; ++i) {
        const size_t at = 2 * i;
        // Pairs past the end become zero bytes: hexToBytes("41", 2) gives "A" followed by a zero
        // byte.
        bytes += static_cast<char>(at < text.size() ? hexPairToByte(text.data() + at, text.size() - at) : 0);
    }
    return bytes;
}
