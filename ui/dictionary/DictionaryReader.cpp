/*
 * Chooses a line reader from the stream's first two bytes and splits input into lines for UTF-16
 * and 8-bit text. create() reads up to two bytes straight from the stream buffer. A byte-order
 * mark leaves them consumed and picks the host-order or the byte-swapping UTF-16 reader; anything
 * else clears and rewinds the stream for the 8-bit reader. Each readLine() refills the inherited
 * line_ buffer and appends a NUL, which lineLength() leaves out.
 */
#include "ui/dictionary/DictionaryReader.h"

#include <cstring>

#include "ui/dictionary/HashTable.h"

namespace quarn_private {

std::unique_ptr<DictionaryReader> DictionaryReader::create(std::istream& in) {
    // sbumpc gives a negative value at the end, so a missing byte becomes -1 and then matches
    // neither mark.
    const int first = in.rdbuf() ? in.rdbuf()->sbumpc() : -1;
    const int second = (first >= 0 && in.rdbuf()) ? in.rdbuf()->sbumpc() : -1;
    const bool littleMark = first == 0xFF && second == 0xFE;
    const bool bigMark = first == 0xFE && second == 0xFF;
    if (littleMark || bigMark) {
        // The mark is the host's when both the mark and the host are little-endian, or neither is.
        const bool hostMark = littleMark == (hostByteOrder() == ByteOrder::kLittleEndian);
        if (hostMark) return std::unique_ptr<DictionaryReader>(new UnicodeReader(in));
        return std::unique_ptr<DictionaryReader>(new ByteSwapUnicodeReader(in));
    }
    // State flags are reset before the rewind so that seekg can move the stream.
    in.clear();
    in.seekg(0, std::ios::beg);
    return std::unique_ptr<DictionaryReader>(new MultibyteReader(in));
}

bool UnicodeReader::readUnit(UniChar& unit) {
    const int low = nextByte();
    if (low < 0) return false;
    const int high = nextByte();
    if (high < 0) return false;  // the odd byte at the end of the file is no unit
    const uint8_t bytes[2] = {static_cast<uint8_t>(low), static_cast<uint8_t>(high)};
    UniChar value;
    // memcpy puts the first byte at the lower address, so the unit is read in host order;
    // ByteSwapUnicodeReader then swaps it.
    std::memcpy(&value, bytes, sizeof value);
    if (value == 0) return false;
    unit = value;
    return true;
}

bool ByteSwapUnicodeReader::readUnit(UniChar& unit) {
    UniChar value;
    if (!UnicodeReader::readUnit(value)) return false;
    unit = static_cast<UniChar>((value << 8) | (value >> 8));
    return true;
}

const UniChar* UnicodeReader::readLine() {
    line_.clear();
    UniChar unit;
    while (readUnit(unit)) {
        // Each of these ends a line by itself, so CR LF yields an extra empty line.
        if (unit == 0x000A || unit == 0x000D || unit == 0x2028 || unit == 0x2029) {
            line_.push_back(0);
            return line_.data();
        }
        line_.push_back(unit);
    }
    // At the end of input only a line that has units is returned; a line end just before the end
    // has already handed out its line.
    if (line_.empty()) return nullptr;
    line_.push_back(0);
    return line_.data();
}

const UniChar* MultibyteReader::finishLine() {
    convertBytesToUnicode(bytes_.data(), static_cast<uint32_t>(bytes_.size()), line_, nullptr);
    line_.push_back(0);
    return line_.data();
}

const UniChar* MultibyteReader::readLine() {
    bytes_.clear();
    line_.clear();
    for (;;) {
        const int byte = nextByte();
        // A zero byte stops this line like the end of input, but the next call goes on with the
        // byte after it; a zero at the start of a line gives null.
        if (byte <= 0) break;  // the end, or a zero byte
        if (byte == 0x0D || byte == 0x0A) return finishLine();
        bytes_.push_back(static_cast<char>(byte));
    }
    if (bytes_.empty()) return nullptr;
    return finishLine();
}

}  // namespace quarn_private
