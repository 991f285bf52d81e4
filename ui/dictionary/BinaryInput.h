// BinaryInput: reads the integers and byte runs of a binary dictionary from a
// stream, in the file's byte order, and never more than the stream holds:
// every size taken from the file is checked against the bytes left before
// anything is allocated or read. Once a read fails, every later one fails.
//
// Thread safety: one thread at a time.
#ifndef JRX_UI_DICTIONARY_BINARYINPUT_H
#define JRX_UI_DICTIONARY_BINARYINPUT_H

#include <cstdint>
#include <istream>
#include <vector>

namespace quarn_private {

class BinaryInput {
public:
    // Reads `in` from its current position to its end (a stream whose size
    // cannot be told gives nothing).
    explicit BinaryInput(std::istream& in);

    void setBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }
    bool bigEndian() const { return bigEndian_; }

    bool ok() const { return ok_; }
    uint64_t remaining() const { return remaining_; }
    // True when `count` items of `size` bytes are still to be read.
    bool holds(uint64_t count, uint64_t size) const;

    bool u8(uint8_t& value);
    bool u16(uint16_t& value);
    bool u32(uint32_t& value);
    // `count` bytes into `out` (replacing its contents).
    bool bytes(uint64_t count, std::vector<uint8_t>& out);
    // `count` integers into `out`.
    bool u16Array(uint64_t count, std::vector<uint32_t>& out);
    bool u32Array(uint64_t count, std::vector<uint32_t>& out);

private:
    bool raw(void* out, uint64_t count);
    std::istream& in_;
    uint64_t remaining_;
    bool bigEndian_;
    bool ok_;
};

}  // namespace quarn_private

#endif
