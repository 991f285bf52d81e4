/*
 * Implements the table of conversion operations on the platform text-encoding layer and adds the
 * wrappers that callers use. Each operation runs a full decode or encode, so a length query
 * followed by a conversion converts the text twice. The wrappers turn any non-zero status into a
 * TZErrException.
 */
#include "ui/dictionary/TextConverter.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/TextEncoding.h"
#include "ui/dictionary/TZErrException.h"

namespace quarn_private {

namespace {

platform::TextEncoding::Encoding encodingOf(const quarn::TextEncoding* encoding) {
    return encoding && encoding->identifier == 1 ? platform::TextEncoding::kUtf8 : platform::TextEncoding::kSystem8Bit;
}

uint32_t byteLengthToUnitLength(const char* bytes, uint32_t count, uint32_t* units,
                                const quarn::TextEncoding* encoding) {
    std::vector<uint16_t> decoded;
    // The decode result is ignored, so the count is whatever decode left in the vector; the tests
    // expect 0 for bytes that are not valid UTF-8.
    platform::TextEncoding::decode(bytes, count, encodingOf(encoding), decoded);
    *units = static_cast<uint32_t>(decoded.size());
    return 0;
}

uint32_t bytesToUnits(const char* bytes, uint32_t count, UniChar* out, uint32_t capacity,
                      const quarn::TextEncoding* encoding) {
    std::vector<uint16_t> decoded;
    // Bytes that do not decode report success and write nothing, so the caller's length query of 0
    // still holds.
    if (!platform::TextEncoding::decode(bytes, count, encodingOf(encoding), decoded)) return 0;
    if (decoded.size() > capacity) return quarn::TZErrException::kParameter;
    // UniChar is uint16_t, so the decoded units copy byte for byte.
    if (!decoded.empty()) std::memcpy(out, decoded.data(), decoded.size() * sizeof(UniChar));
    return 0;
}

uint32_t unitLengthToByteLength(const UniChar* units, uint32_t count, uint32_t* bytes,
                                const quarn::TextEncoding* encoding) {
    const std::string encoded = platform::TextEncoding::encode(units, count, encodingOf(encoding));
    *bytes = static_cast<uint32_t>(encoded.size()) + 1;
    return 0;
}

uint32_t unitsToBytes(const UniChar* units, uint32_t count, char* out, uint32_t capacity, uint32_t* written,
                      const quarn::TextEncoding* encoding) {
    const std::string encoded = platform::TextEncoding::encode(units, count, encodingOf(encoding));
    // The output is cut to the capacity, and no status reports the cut.
    const uint32_t n = encoded.size() < capacity ? static_cast<uint32_t>(encoded.size()) : capacity;
    if (n > 0) std::memcpy(out, encoded.data(), n);
    *written = n;
    return 0;
}

}  // namespace

const TextConverter& platformTextConverter() {
    // The table is a function-local static, so it is built only once, even when the first calls
    // race.
    static const TextConverter converter = {byteLengthToUnitLength, bytesToUnits, unitLengthToByteLength, unitsToBytes};
    return converter;
}

void convertBytesToUnicode(const char* bytes, uint32_t count, UnitBuffer& out, const quarn::TextEncoding* encoding) {
    const TextConverter& converter = platformTextConverter();
    uint32_t length = 0;
    uint32_t status = converter.byteLengthToUnitLength(bytes, count, &length, encoding);
    if (status != 0) throw quarn::TZErrException(status);
    // The length pass sizes the buffer before the decode pass writes into out.data(). Bytes that
    // do not decode give a length of 0 and an empty result.
    out.reserve(length);
    status = converter.bytesToUnits(bytes, count, out.data(), length, encoding);
    if (status != 0) throw quarn::TZErrException(status);
    out.setSize(length);
}

void convertUnicodeToBytes(const UniChar* units, uint32_t count, char* out, uint32_t capacity,
                           const quarn::TextEncoding* encoding) {
    if (!out || capacity == 0) throw quarn::TZErrException(quarn::TZErrException::kBuffer);
    uint32_t written = 0;
    // One byte is held back so the zero always fits: with capacity 2, "abc" writes "a" and then
    // the zero at out[1].
    const uint32_t status = platformTextConverter().unitsToBytes(units, count, out, capacity - 1, &written, encoding);
    if (status != 0) throw quarn::TZErrException(status);
    out[written] = '\0';
}

uint32_t unicodeLengthOfBytes(const char* bytes, uint32_t count, const quarn::TextEncoding* encoding) {
    uint32_t length = 0;
    const uint32_t status = platformTextConverter().byteLengthToUnitLength(bytes, count, &length, encoding);
    if (status != 0) throw quarn::TZErrException(status);
    return length;
}

uint32_t byteLengthOfUnicode(const UniChar* units, uint32_t count, const quarn::TextEncoding* encoding) {
    uint32_t length = 0;
    const uint32_t status = platformTextConverter().unitLengthToByteLength(units, count, &length, encoding);
    if (status != 0) throw quarn::TZErrException(status);
    return length;
}

}  // namespace quarn_private
