// Test support: ZIP archives whose entries hold gigabytes of zeros yet cost
// almost no disk. Every entry is stored (no compression) in the ZIP64 form,
// and its zeros are left as a hole in the archive file, so an archive bomb or
// an entry of 4 GiB and more can be made in milliseconds. Reading such an
// archive gives the zeros back as real data. Header only; test code only.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace testsupport {

// One entry: `size` bytes, zeros except for `tail`, which ends the data.
// A deflated entry is compressed in memory, so its size must stay small;
// only stored entries keep their zeros as a hole.
struct SparseZipEntry {
    std::string name;
    uint64_t size;
    unsigned mode = 0100644;  // type and permission bits, as unix archivers store them
    std::string tail = "";
    bool deflate = false;
};

namespace sparsezip {

inline void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
inline void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v & 0xffffffffu));
    put32(s, static_cast<uint32_t>(v >> 32));
}

// The CRC-32 of `count` zero bytes, from the CRCs of powers of two.
inline uint32_t zeroCrc(uint64_t count) {
    const unsigned char zero = 0;
    uLong power = crc32(0L, &zero, 1);  // CRC of 2^0 zeros
    uLong result = crc32(0L, Z_NULL, 0);
    for (uint64_t length = 1; count != 0; length <<= 1, count >>= 1) {
        if (count & 1) result = crc32_combine(result, power, static_cast<z_off_t>(length));
        power = crc32_combine(power, power, static_cast<z_off_t>(length));
    }
    return static_cast<uint32_t>(result);
}

inline bool writeAt(int fd, const std::string& bytes, uint64_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace sparsezip

// Raw deflate of `data` (no zlib header), as ZIP entries hold it.
inline std::string deflateRaw(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes the archive at `path` (replacing any file there). True when all was
// written.
inline bool writeSparseZip(const std::string& path, const std::vector<SparseZipEntry>& entries) {
    using namespace sparsezip;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const uint32_t kMax32 = 0xffffffffu;
    const uint32_t kVersion = 45;  // ZIP64
    bool ok = true;
    uint64_t at = 0;
    std::string central;
    for (const SparseZipEntry& e : entries) {
        const uint64_t size = e.size < e.tail.size() ? e.tail.size() : e.size;
        const uint64_t zeros = size - e.tail.size();
        uint32_t crc = zeroCrc(zeros);
        crc = static_cast<uint32_t>(crc32_combine(
            crc, crc32(0L, reinterpret_cast<const Bytef*>(e.tail.data()), static_cast<uInt>(e.tail.size())),
            static_cast<z_off_t>(e.tail.size())));
        std::string packed;
        if (e.deflate) packed = deflateRaw(std::string(static_cast<size_t>(zeros), '\0') + e.tail);
        const uint64_t stored = e.deflate ? packed.size() : size;
        const uint32_t method = e.deflate ? 8 : 0;
        std::string local;
        put32(local, 0x04034b50);
        put16(local, kVersion);
        put16(local, 0);  // flags
        put16(local, method);
        put16(local, 0);     // time
        put16(local, 0x21);  // date: 1980-01-01
        put32(local, crc);
        put32(local, kMax32);
        put32(local, kMax32);
        put16(local, static_cast<uint32_t>(e.name.size()));
        put16(local, 20);
        local += e.name;
        put16(local, 0x0001);
        put16(local, 16);
        put64(local, size);
        put64(local, stored);
        ok = ok && writeAt(fd, local, at);
        if (e.deflate) {
            ok = ok && writeAt(fd, packed, at + local.size());
        } else {
            ok = ok && writeAt(fd, e.tail, at + local.size() + zeros);
        }

        put32(central, 0x02014b50);
        put16(central, (3 << 8) | kVersion);  // made on unix
        put16(central, kVersion);
        put16(central, 0);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, kMax32);
        put32(central, kMax32);
        put16(central, static_cast<uint32_t>(e.name.size()));
        put16(central, 28);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, e.mode << 16);
        put32(central, kMax32);  // the local header's offset is in the extra field
        central += e.name;
        put16(central, 0x0001);
        put16(central, 24);
        put64(central, size);
        put64(central, stored);
        put64(central, at);
        at += local.size() + stored;
    }
    const uint64_t centralAt = at;
    std::string end = central;
    const uint64_t zip64EndAt = centralAt + central.size();
    put32(end, 0x06064b50);
    put64(end, 44);
    put16(end, (3 << 8) | kVersion);
    put16(end, kVersion);
    put32(end, 0);
    put32(end, 0);
    put64(end, entries.size());
    put64(end, entries.size());
    put64(end, central.size());
    put64(end, centralAt);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, zip64EndAt);
    put32(end, 1);
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, 0xffff);
    put16(end, 0xffff);
    put32(end, kMax32);
    put32(end, kMax32);
    put16(end, 0);
    ok = ok && writeAt(fd, end, centralAt);
    return ::close(fd) == 0 && ok;
}

}  // namespace testsupport
