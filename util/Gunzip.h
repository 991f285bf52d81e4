// Gzip body inflation: turns a gzip-encoded HTTP body or downloaded file,
// held in memory, into its plain bytes (zlib's inflate).
//
// Thread safety: safe for concurrent use (no shared state).
#ifndef JRX_UTIL_GUNZIP_H
#define JRX_UTIL_GUNZIP_H

#include <cstddef>
#include <string>

// The most bytes a body may inflate to unless the caller says otherwise:
// a bound on what a small compressed input can make the process allocate.
constexpr size_t kGunzipDefaultLimit = 256u * 1024u * 1024u;

// Inflates the gzip stream `in` into `out` (zero bytes included). An empty
// input gives an empty output and true. False, `out` untouched, when the
// input is not gzip, is damaged or ends before the stream does, or when it
// would inflate to more than `limit` bytes.
bool utilGunzipData(const std::string& in, std::string& out);
bool utilGunzipData(const std::string& in, std::string& out, size_t limit);
// The same; on false, `*overLimit` tells a body past `limit` from one that
// is not a whole gzip stream (a stream damaged past the limit counts as past it).
bool utilGunzipData(const std::string& in, std::string& out, size_t limit, bool* overLimit);

#endif
