/*
 * Reads fixed-width integers and byte runs from a stream while tracking how many bytes are left,
 * so every length taken from a file is checked before memory is allocated or the stream is read.
 * The constructor measures the bytes from the current position to the end once. Each read first
 * asks holds, then reads, then lowers remaining_ only on a full read. Any failure clears ok_, and
 * since holds returns false whenever ok_ is clear, every later read fails too. Integers are
 * assembled byte by byte in the order bigEndian_ selects.
 */
#include "ui/dictionary/BinaryInput.h"

namespace quarn_private {

// A stream that cannot report its position is left with nothing to read.
BinaryInput::BinaryInput(std::istream& in) : in_(in), remaining_(0), bigEndian_(false), ok_(true) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) {
        ok_ = false;
        return;
    }
    // Seeks to the end to measure, then back, so the caller's position is unchanged.
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    // A failed seek, or an end before the start position, clears the stream's error flags and
    // leaves remaining_ at 0.
    if (end == std::istream::pos_type(-1) || end < here || !in) {
        in.clear();
        ok_ = false;
        return;
    }
    remaining_ = static_cast<uint64_t>(end - here);
}

bool BinaryInput::holds(uint64_t count, uint64_t size) const {
    if (!ok_) return false;
    // Dividing first keeps count * size from overflowing. For example, 0x40000000 items of 4 bytes
    // with 100 bytes left fail at 0x40000000 > 25 before any product is taken.
    if (size != 0 && count > remaining_ / size) return false;
    return count * size <= remaining_;
}

bool BinaryInput::raw(void* out, uint64_t count) {
    if (!holds(count, 1)) {
        ok_ = false;
        return false;
    }
    // A zero count succeeds without touching the stream.
    if (count == 0) return true;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    if (static_cast<uint64_t>(in_.gcount()) != count) {
        ok_ = false;
        return false;
    }
    // remaining_ drops only after a full read, so a short read leaves the count as it was and
    // clears ok_.
    remaining_ -= count;
    return true;
}

bool BinaryInput::u8(uint8_t& value) {
    return raw(&value, 1);
}

bool BinaryInput::u16(uint16_t& value) {
    uint8_t b[2];
    if (!raw(b, 2)) return false;
    // Bytes 0x12 0x34 give 0x1234 big-endian and 0x3412 little-endian.
    value = bigEndian_ ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
    return true;
}

bool BinaryInput::u32(uint32_t& value) {
    uint8_t b[4];
    if (!raw(b, 4)) return false;
    if (bigEndian_) {
        value = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                static_cast<uint32_t>(b[2]) << 8 | b[3];
    } else {
        value = static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
                static_cast<uint32_t>(b[1]) << 8 | b[0];
    }
    return true;
}

bool BinaryInput::bytes(uint64_t count, std::vector<uint8_t>& out) {
    if (!holds(count, 1)) {
        ok_ = false;
        return false;
    }
    // The check comes before resize, so an oversized count never allocates.
    out.resize(static_cast<size_t>(count));
    return raw(out.data(), count);
}

bool BinaryInput::u16Array(uint64_t count, std::vector<uint32_t>& out) {
    std::vector<uint8_t> b;
    // holds(count, 2) runs before count * 2 is formed, so the product cannot overflow.
    if (!holds(count, 2) || !bytes(count * 2, b)) {
        ok_ = false;
        return false;
    }
    out.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = &b[i * 2];
        out[i] = bigEndian_ ? static_cast<uint32_t>(p[0] << 8 | p[1]) : static_cast<uint32_t>(p[1] << 8 | p[0]);
    }
    return true;
}

bool BinaryInput::u32Array(uint64_t count, std::vector<uint32_t>& out) {
    std::vector<uint8_t> b;
    if (!holds(count, 4) || !bytes(count * 4, b)) {
        ok_ = false;
        return false;
    }
    out.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = &b[i * 4];
        out[i] = bigEndian_ ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                  static_cast<uint32_t>(p[2]) << 8 | p[3]
                            : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                                  static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    return true;
}

}  // namespace quarn_private
