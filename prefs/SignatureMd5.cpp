/*
 * Computes the signature digest by streaming bytes into a 64-byte buffer. signatureMd5Init sets
 * the four state words and a zero count. signatureMd5Update fills the block and compresses each
 * full one through transformBlock. signatureMd5Final pads, appends the bit length as two words and
 * writes the state out. A context must be initialised before the first update, and all state
 * between calls lives in it.
 */
#include "prefs/SignatureMd5.h"

#include <cstring>

namespace {

// MD5's sixty-four additive constants, one for each step i from 0 to 63 of the compression loop.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation amount for each step: one four-value pattern per round, repeated four times. Every
// value lies in 4..23.
const int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                        14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                        4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// Correct for n in 1..31. Every kShift entry is in that range, so neither shift is ever by 32.
uint32_t rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Reads four bytes as one word, most significant first: bytes 01 02 03 04 give 0x01020304. This
// big-endian read is where the digest departs from standard MD5.
uint32_t bigEndianWord(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void transformBlock(SignatureMd5Context* context, const uint8_t* block) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = bigEndianWord(block + 4 * i);
    signatureMd5Transform(context, words);
}

}  // namespace

// The standard MD5 starting words. A byteCount of zero means no bytes are buffered yet.
void signatureMd5Init(SignatureMd5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->byteCount = 0;
    std::memset(context->block, 0, sizeof context->block);
}

// used is how many bytes of the current block are already filled, taken from the count before it
// grows. Example: after 60 bytes, an update of 10 copies 4 to fill the block, transforms it, then
// copies the other 6 into a fresh block, leaving used 6 and byteCount 70.
void signatureMd5Update(SignatureMd5Context* context, const uint8_t* data, size_t length) {
    size_t used = context->byteCount % 64;
    context->byteCount += static_cast<uint32_t>(length);
    while (length > 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(context->block + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used == 64) {
            transformBlock(context, context->block);
            used = 0;
        }
    }
}

// Each step mixes one message word with a per-round function of b, c and d. The four rounds pick
// words in the orders i, 5i+1, 3i+5 and 7i, each modulo 16; at i = 17 the word is (5*17+1)%16 = 6.
// After each step the registers shift a from d, d from c, c from b and b from next. At the end the
// results are added to the state as it was before the block.
void signatureMd5Transform(SignatureMd5Context* context, const uint32_t words[16]) {
    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + rotateLeft(a + f + kSine[i] + words[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
}

// Appends the 0x80 marker after the buffered bytes. If more than 56 bytes are then used, the
// 8-byte length no longer fits, so that block is zero-filled and transformed and a new one begins.
// For example, 55 bytes give used 56 and fit in one block, while 56 give 57 and need two.
void signatureMd5Final(SignatureMd5Context* context, uint8_t digest[16]) {
    size_t used = context->byteCount % 64;
    context->block[used++] = 0x80;
    if (used > 56) {
        std::memset(context->block + used, 0, 64 - used);
        transformBlock(context, context->block);
        used = 0;
    }
    // Zeroes up to byte 56. Only the first fourteen words are read from bytes; the last two are
    // set directly.
    std::memset(context->block + used, 0, 56 - used);
    uint32_t words[16];
    for (int i = 0; i < 14; ++i) words[i] = bigEndianWord(context->block + 4 * i);
    // The length goes in as two numbers, not as bytes.
    words[14] = context->byteCount * 8;
    // Together the two words hold byteCount*8 as a 64-bit number. For 2^29 bytes, the low word is
    // 0 and the high word is 1.
    words[15] = context->byteCount >> 29;
    signatureMd5Transform(context, words);
    // Writes each state word most significant byte first, the second big-endian step.
    for (int i = 0; i < 4; ++i) {
        digest[4 * i] = static_cast<uint8_t>(context->state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(context->state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(context->state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(context->state[i]);
    }
}
