// The machine signature's digest: the compression function, constants and
// padding of MD5 (RFC 1321), except that the sixteen message words of a
// block are read from its bytes big-endian and the four state words are
// written out big-endian. Stored data depends on every detail, so it is
// kept apart from any standard MD5 (for "abc" it gives
// 142d0f234a271aa946ed858ff3a7af3e).
//
// Thread safety: a context is used by one thread at a time.
#ifndef JRX_PREFS_SIGNATUREMD5_H
#define JRX_PREFS_SIGNATUREMD5_H

#include <cstddef>
#include <cstdint>

struct SignatureMd5Context {
    uint32_t state[4];
    uint32_t byteCount;  // bytes taken in so far (modulo 2^32)
    uint8_t block[64];   // bytes waiting for a full block
};

void signatureMd5Init(SignatureMd5Context* context);
// Takes in `length` bytes; every full block is transformed.
void signatureMd5Update(SignatureMd5Context* context, const uint8_t* data, size_t length);
// One round of the compression function over sixteen message words.
void signatureMd5Transform(SignatureMd5Context* context, const uint32_t words[16]);
// Pads, transforms the last block(s) and writes the 16-byte digest.
void signatureMd5Final(SignatureMd5Context* context, uint8_t digest[16]);

#endif
