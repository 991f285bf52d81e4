// Test support: changes what an entry of a ZIP archive declares about its
// data (its size once inflated and its CRC), in its local header and its
// central-directory record alike, to make archives whose data disagrees
// with both headers. Header only; test code only.
#pragma once

#include <cstdint>
#include <string>

#include "testing/support/ZipEndRecord.h"

namespace testsupport {

// The entry named `name` comes to declare `size` bytes and `crc` in both its
// headers. False when the archive lacks either header of that entry.
inline bool setDeclaredData(std::string& bytes, const std::string& name, uint32_t size, uint32_t crc) {
    struct Header {
        std::string signature;
        size_t fixed;       // bytes before the name
        size_t nameLength;  // where the name's length is
        size_t crc;
        size_t size;
    };
    const Header headers[] = {{std::string("PK\x03\x04", 4), 30, 26, 14, 22},
                              {std::string("PK\x01\x02", 4), 46, 28, 16, 24}};
    for (const Header& h : headers) {
        bool found = false;
        for (size_t at = bytes.find(h.signature); at != std::string::npos && !found;
             at = bytes.find(h.signature, at + 4)) {
            if (at + h.fixed + name.size() > bytes.size()) break;
            const size_t length = static_cast<unsigned char>(bytes[at + h.nameLength]) |
                                  (static_cast<unsigned char>(bytes[at + h.nameLength + 1]) << 8);
            if (length != name.size() || bytes.compare(at + h.fixed, name.size(), name) != 0) continue;
            zipend::set32(bytes, at + h.crc, crc);
            zipend::set32(bytes, at + h.size, size);
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace testsupport
