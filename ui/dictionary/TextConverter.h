// Text conversion for the localisation dictionary: 8-bit text to UTF-16 and
// back, through a table of four operations whose one implementation is the
// platform's text-encoding layer, and two wrappers that raise an operation's
// error status as TZErrException.
//
// Thread safety: no shared state; safe for concurrent use.
#ifndef JRX_UI_DICTIONARY_TEXTCONVERTER_H
#define JRX_UI_DICTIONARY_TEXTCONVERTER_H

#include <cstdint>

#include "ui/dictionary/GrowableBuffer.h"
#include "ui/dictionary/ValueRef.h"

namespace quarn {

// Names an 8-bit encoding: identifier 1 is UTF-8; any other value, like a
// null descriptor, the system's 8-bit encoding.
struct TextEncoding {
    uint32_t identifier;
};

}  // namespace quarn

namespace quarn_private {

typedef GrowableBuffer<UniChar> UnitBuffer;
typedef GrowableBuffer<char> ByteBuffer;

// The four conversion operations; each answers 0 or a four-character error
// code.
struct TextConverter {
    // *units := how many units `count` bytes decode to (0 when they do not
    // decode).
    uint32_t (*byteLengthToUnitLength)(const char* bytes, uint32_t count, uint32_t* units,
                                       const quarn::TextEncoding* encoding);
    // Decodes into `out`; PARM, writing nothing, when more than `capacity`
    // units would result; bytes that do not decode write nothing.
    uint32_t (*bytesToUnits)(const char* bytes, uint32_t count, UniChar* out, uint32_t capacity,
                             const quarn::TextEncoding* encoding);
    // *bytes := the encoded length plus 1 (unencodable characters count as
    // one '?').
    uint32_t (*unitLengthToByteLength)(const UniChar* units, uint32_t count, uint32_t* bytes,
                                       const quarn::TextEncoding* encoding);
    // Encodes into `out`, at most `capacity` bytes, '?' for what the encoding
    // cannot hold; *written := the bytes written.
    uint32_t (*unitsToBytes)(const UniChar* units, uint32_t count, char* out, uint32_t capacity, uint32_t* written,
                             const quarn::TextEncoding* encoding);
};

// The converter on the platform's text-encoding layer.
const TextConverter& platformTextConverter();

// Replaces the contents of `out` with the decoded text (no NUL added); text
// that does not decode gives an empty buffer. Raises TZErrException with a
// non-zero status.
void convertBytesToUnicode(const char* bytes, uint32_t count, UnitBuffer& out, const quarn::TextEncoding* encoding);

// Writes the encoded text and a zero byte into `out` (`capacity` bytes, the
// zero included). Raises TZErrException(kBuffer) without a buffer, and with
// any non-zero status.
void convertUnicodeToBytes(const UniChar* units, uint32_t count, char* out, uint32_t capacity,
                           const quarn::TextEncoding* encoding);

// The number of units `count` bytes decode to (0 when they do not decode).
uint32_t unicodeLengthOfBytes(const char* bytes, uint32_t count, const quarn::TextEncoding* encoding);

// The number of bytes, the terminating zero included, that `count` units
// encode to.
uint32_t byteLengthOfUnicode(const UniChar* units, uint32_t count, const quarn::TextEncoding* encoding);

}  // namespace quarn_private

#endif
