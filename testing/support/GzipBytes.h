// Test support: gzip streams as a server sends them, among them gzip bombs:
// a few KiB that inflate to many MiB, made without holding the inflated
// bytes. Header only; test code only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <zlib.h>

namespace testsupport {

namespace gzipbytes {

// Compresses `size` bytes, taken from `data` in turn (repeated as long as
// needed), into one gzip member.
inline std::string deflateRepeated(const std::string& data, uint64_t size) {
    z_stream zs{};
    if (data.empty() ||
        deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    std::string out;
    unsigned char buffer[65536];
    uint64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const uInt piece = static_cast<uInt>(std::min<uint64_t>(left, data.size()));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = piece;
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = buffer;
            zs.avail_out = sizeof buffer;
            deflate(&zs, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

}  // namespace gzipbytes

// `data` as one gzip member.
inline std::string gzipBytes(const std::string& data) {
    if (data.empty()) return gzipbytes::deflateRepeated(std::string(1, '\0'), 0);
    return gzipbytes::deflateRepeated(data, data.size());
}

// A gzip member of `size` zero bytes (about a thousandth of that on the wire).
inline std::string gzipZeros(uint64_t size) {
    return gzipbytes::deflateRepeated(std::string(65536, '\0'), size);
}

}  // namespace testsupport
