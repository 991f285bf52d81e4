// Test support: changes what a ZIP archive's end records declare (entry
// counts, the size and place of its central directory, disk numbers, where
// the ZIP64 end record lies), in the archive's bytes, to make archives whose
// end records disagree with their directory or with each other.
// Header only; test code only.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

namespace zipend {

inline void set16(std::string& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
}
inline void set32(std::string& bytes, size_t at, uint32_t value) {
    set16(bytes, at, value & 0xffff);
    set16(bytes, at + 2, value >> 16);
}
inline uint32_t get32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Where the last end record (or ZIP64 end record) starts; npos when none.
inline size_t find(const std::string& bytes, bool zip64) {
    return bytes.rfind(zip64 ? std::string("PK\x06\x06", 4) : std::string("PK\x05\x06", 4));
}

}  // namespace zipend

// The end record's two entry counts (this disk and in all) become `count`.
// False when the archive has no end record.
inline bool setDeclaredEntries(std::string& bytes, uint16_t count) {
    const size_t at = zipend::find(bytes, false);
    if (at == std::string::npos || at + 22 > bytes.size()) return false;
    zipend::set16(bytes, at + 8, count);
    zipend::set16(bytes, at + 10, count);
    return true;
}

// The ZIP64 end record's two entry counts become `count`.
inline bool setDeclaredEntries64(std::string& bytes, uint32_t count) {
    const size_t at = zipend::find(bytes, true);
    if (at == std::string::npos || at + 56 > bytes.size()) return false;
    for (size_t field : {size_t(24), size_t(32)}) {
        zipend::set32(bytes, at + field, count);
        zipend::set32(bytes, at + field + 4, 0);
    }
    return true;
}

// The end record's size of the central directory changes by `delta` bytes.
inline bool changeDirectorySize(std::string& bytes, int32_t delta) {
    const size_t at = zipend::find(bytes, false);
    if (at == std::string::npos || at + 22 > bytes.size()) return false;
    zipend::set32(bytes, at + 12, zipend::get32(bytes, at + 12) + static_cast<uint32_t>(delta));
    return true;
}

// The end record's size and place of the central directory become `size`
// and `offset` (0xFFFFFFFF: see the ZIP64 end record).
inline bool setDirectoryPlace(std::string& bytes, uint32_t size, uint32_t offset) {
    const size_t at = zipend::find(bytes, false);
    if (at == std::string::npos || at + 22 > bytes.size()) return false;
    zipend::set32(bytes, at + 12, size);
    zipend::set32(bytes, at + 16, offset);
    return true;
}

// The end record's number of its disk becomes `disk`.
inline bool setEndRecordDisk(std::string& bytes, uint16_t disk) {
    const size_t at = zipend::find(bytes, false);
    if (at == std::string::npos || at + 22 > bytes.size()) return false;
    zipend::set16(bytes, at + 4, disk);
    return true;
}

// The ZIP64 end record's size and place of the central directory (their low
// 32 bits); false when the archive has no ZIP64 end record.
inline bool zip64DirectoryPlace(const std::string& bytes, uint32_t& size, uint32_t& offset) {
    const size_t at = zipend::find(bytes, true);
    if (at == std::string::npos || at + 56 > bytes.size()) return false;
    size = zipend::get32(bytes, at + 40);
    offset = zipend::get32(bytes, at + 48);
    return true;
}

// The ZIP64 end-record locator comes to put the ZIP64 end record at
// `offset`. False when the archive has no locator.
inline bool setZip64EndOffset(std::string& bytes, uint32_t offset) {
    const size_t at = bytes.rfind(std::string("PK\x06\x07", 4));
    if (at == std::string::npos || at + 20 > bytes.size()) return false;
    zipend::set32(bytes, at + 8, offset);
    zipend::set32(bytes, at + 12, 0);
    return true;
}

}  // namespace testsupport
