/*
 * Converts between byte text and UTF-16 code units in host byte order with iconv, in UTF-8 or the
 * "MACINTOSH" encoding. Decoding fails on bytes that are not valid in the encoding. Encoding never
 * fails: each character it cannot convert becomes a single '?'.
 */
#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

namespace {

const char* hostUtf16() {
    const uint16_t probe = 1;
    // The first byte in memory of the value 1 is 1 only on a little-endian host.
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? "UTF-16LE" : "UTF-16BE";
}

const char* nameOf(TextEncoding::Encoding encoding) {
    return encoding == TextEncoding::kUtf8 ? "UTF-8" : "MACINTOSH";
}

// One iconv descriptor for one conversion, closed when done.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open signals failure with (iconv_t)-1, so the destructor closes only a descriptor that
    // opened.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    size_t run(char** in, size_t* inLeft, char** out, size_t* outLeft) { return iconv(cd_, in, inLeft, out, outLeft); }

private:
    iconv_t cd_;
};

bool isHighSurrogate(uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool TextEncoding::decode(const char* bytes, size_t count, Encoding encoding, std::vector<uint16_t>& units) {
    // Every return before the final swap leaves `units` empty.
    units.clear();
    if (count == 0) return true;
    Converter converter(hostUtf16(), nameOf(encoding));
    if (!converter.ok()) return false;
    // One byte never gives more than one unit in either encoding; the loop
    // grows the room all the same should a converter think otherwise.
    std::vector<uint16_t> out(count);
    char* in = const_cast<char*>(bytes);
    size_t inLeft = count;
    size_t produced = 0;
    for (;;) {
        char* outPtr = reinterpret_cast<char*>(out.data() + produced);
        size_t outLeft = (out.size() - produced) * sizeof(uint16_t);
        const size_t before = outLeft;
        const size_t rc = converter.run(&in, &inLeft, &outPtr, &outLeft);
        // The number of units made is worked out from the bytes written, so it stays right across
        // a resize, which moves the buffer.
        produced += (before - outLeft) / sizeof(uint16_t);
        // A result other than -1 means all the input has been converted.
        if (rc != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) return false;  // EILSEQ, EINVAL: not text in this encoding
        // E2BIG means only that the output buffer is full, so the loop doubles it and goes on from
        // where `in` stopped.
        out.resize(out.size() * 2);
    }
    char* outPtr = reinterpret_cast<char*>(out.data() + produced);
    size_t outLeft = (out.size() - produced) * sizeof(uint16_t);
    converter.run(nullptr, nullptr, &outPtr, &outLeft);
    // Only the units actually produced are kept.
    out.resize(produced);
    units.swap(out);
    return true;
}

std::string TextEncoding::encode(const uint16_t* units, size_t count, Encoding encoding) {
    std::string result;
    if (count == 0) return result;
    Converter converter(nameOf(encoding), hostUtf16());
    // Without a converter, each input unit becomes one '?'.
    if (!converter.ok()) return std::string(count, '?');
    char* in = reinterpret_cast<char*>(const_cast<uint16_t*>(units));
    size_t inLeft = count * sizeof(uint16_t);
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = converter.run(&in, &inLeft, &out, &outLeft);
        result.append(buffer, static_cast<size_t>(out - buffer));
        // E2BIG means only that the buffer is full; its bytes are already appended, so the loop
        // runs again with the buffer empty.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A character the encoding cannot hold, or a broken surrogate: one '?'
        // for the whole character, then go on after it.
        const uint16_t* at = reinterpret_cast<const uint16_t*>(in);
        size_t skip = 1;
        // A full pair needs 4 bytes left. A character outside the target encoding, given as a
        // valid pair, gives one '?', while a lone surrogate skips just one unit.
        if (inLeft >= 4 && isHighSurrogate(at[0]) && isLowSurrogate(at[1])) skip = 2;
        result.push_back('?');
        in += skip * sizeof(uint16_t);
        inLeft -= skip * sizeof(uint16_t);
        out = buffer;
        outLeft = sizeof buffer;
        // The converter's state is reset after the skip, and any bytes this produces are kept.
        converter.run(nullptr, nullptr, &out, &outLeft);
        result.append(buffer, static_cast<size_t>(out - buffer));
    }
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    // The final call with no input appends any closing bytes the converter still holds.
    converter.run(nullptr, nullptr, &out, &outLeft);
    result.append(buffer, static_cast<size_t>(out - buffer));
    return result;
}

}  // namespace platform
