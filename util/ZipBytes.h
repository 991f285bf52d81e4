// ZipBytes: the little-endian fields of ZIP records and exact reads at an
// offset of an archive file, shared by the readers of the archive's own
// records (Zip64EntryReader, ZipDirectory).
//
// Thread safety: plain functions; readAt may be used on one descriptor from
// several threads (it does not move the file offset).
#ifndef JRX_UTIL_ZIPBYTES_H
#define JRX_UTIL_ZIPBYTES_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zipbytes {

inline uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const unsigned char* p) {
    return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
}

// Reads exactly `size` bytes at `offset`; false on a short read.
inline bool readAt(int fd, uint64_t offset, void* buffer, size_t size) {
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zipbytes

#endif
