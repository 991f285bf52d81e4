#include "util/Gunzip.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

bool utilGunzipData(const std::string& in, std::string& out) {
    return utilGunzipData(in, out, kGunzipDefaultLimit);
}

bool utilGunzipData(const std::string& in, std::string& out, size_t limit) {
    bool overLimit = false;
    return utilGunzipData(in, out, limit, &overLimit);
}

bool utilGunzipData(const std::string& in, std::string& out, size_t limit, bool* overLimit) {
    *overLimit = false;
    if (in.empty()) {
        out.clear();
        return true;
    }
    z_stream stream{};
    // 15 window bits + 16: gzip header and trailer required.
    if (inflateInit2(&stream, 31) != Z_OK) return false;
    std::string result;
    // Grows geometrically; one byte past the limit tells a body that is too
    // large from one that is exactly at it.
    const size_t ceiling = limit < SIZE_MAX ? limit + 1 : limit;
    result.resize(std::min(ceiling, std::max<size_t>(in.size() * 2, 4096)));
    size_t produced = 0;
    size_t consumed = 0;
    bool ended = false;
    bool failed = false;
    while (!ended && !failed) {
        if (produced == result.size()) {
            if (result.size() >= ceiling) {
                failed = true;  // more output than the limit allows
                *overLimit = true;
                break;
            }
            result.resize(std::min(ceiling, result.size() * 2));
        }
        const size_t inChunk = std::min<size_t>(in.size() - consumed, UINT_MAX);
        const size_t outChunk = std::min<size_t>(result.size() - produced, UINT_MAX);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + consumed));
        stream.avail_in = static_cast<uInt>(inChunk);
        stream.next_out = reinterpret_cast<Bytef*>(&result[produced]);
        stream.avail_out = static_cast<uInt>(outChunk);
        const int status = inflate(&stream, Z_NO_FLUSH);
        consumed += inChunk - stream.avail_in;
        produced += outChunk - stream.avail_out;
        switch (status) {
            case Z_STREAM_END:
                ended = true;
                break;
            case Z_OK:
                break;
            case Z_BUF_ERROR:
                // No progress: with output space left, the input ended early.
                if (produced < result.size() && consumed == in.size()) failed = true;
                break;
            default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR, Z_STREAM_ERROR
                failed = true;
                break;
        }
        if (!ended && !failed && consumed == in.size() && produced < result.size() && stream.avail_out != 0)
            failed = true;  // all input used, room left, stream not finished: truncated
    }
    inflateEnd(&stream);
    if (produced > limit) *overLimit = true;
    if (failed || !ended || produced > limit) return false;
    result.resize(produced);
    out.swap(result);
    return true;
}
