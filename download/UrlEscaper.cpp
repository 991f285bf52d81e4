/*
 * Rebuilds request URLs so that escaped and unescaped input come out the same. composeUrl joins
 * the scheme, host, port text and path. decodeAll then turns each valid "%XX" back into its byte,
 * and escape percent-encodes every byte outside the allowed set. The functions keep no state, and
 * composeUrl always decodes before it escapes.
 */
#include "download/UrlEscaper.h"

#include <cstring>

namespace UrlEscaper {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decodeAll(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The i + 2 < size test makes sure both digit positions exist, so a '%' among the last two
        // characters is copied as it is: "100%" stays "100%".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Two hex digits make one byte: "%c3" gives 12 * 16 + 3 = 195. Advancing i by 2
                // here, plus the loop's own step, skips both digits.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool isLegalUrlByte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    // NUL is ruled out before strchr because strchr also matches the set's terminating zero and
    // would report byte 0 as legal.
    if (c == 0) return false;
    return std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
}

std::string escape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isLegalUrlByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble, then low nibble: byte 0xC3 gives kHex[12] 'C' and kHex[3] '3', so
            // "%C3".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string portText(bool isHttps, uint32_t port, bool includePort) {
    if (!includePort) return std::string();
    if ((!isHttps && port == 80) || (isHttps && port == 443)) return std::string();
    return ":" + std::to_string(port);
}

std::string composeUrl(bool isHttps, const std::string& host, uint32_t port, const std::string& path,
                       bool includePort) {
    std::string url = isHttps ? "https://" : "http://";
    url += host;
    url += portText(isHttps, port, includePort);
    url += "/";
    url += path;
    // Decoding first turns a given "%20" into a space, which escape makes "%20" again rather than
    // "%2520". A bare "100%" has no digits to decode and so becomes "100%25".
    return escape(decodeAll(url));
}

}  // namespace UrlEscaper
