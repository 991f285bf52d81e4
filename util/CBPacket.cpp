/*
 * Splits a byte stream into packets in two phases: a 12-byte header, then a data part whose size
 * comes from the header. feed copies bytes into header_ or data_ and counts them in have_. When a
 * part completes it switches phase through inData_, rejects an impossible length, and finally
 * fills the caller's packet and resets for the next one. wanted() tells the caller how many bytes
 * to read so a part never spans two packets.
 */
#include "util/CBPacket.h"

#include <algorithm>
#include <cstring>

namespace CommunicationBridge {

size_t PacketReader::wanted() const {
    // For example, after 5 header bytes it wants 7 more.
    if (!inData_) return kCBHeaderLength - have_;
    return static_cast<size_t>(length_) - have_;
}

PacketReader::Result PacketReader::feed(const char* bytes, size_t length, CBPacket* packet) {
    // Bytes beyond the current part are cut off here and never consumed.
    length = std::min(length, wanted());
    if (!inData_) {
        std::memcpy(header_ + have_, bytes, length);
        have_ += length;
        if (have_ < kCBHeaderLength) return Result::kNeedMore;
        std::memcpy(&type_, header_, 4);
        std::memcpy(&id_, header_ + 4, 4);
        std::memcpy(&length_, header_ + 8, 4);
        // From here have_ counts data bytes instead of header bytes.
        have_ = 0;
        // The writer always sends at least the zero byte; a length below 1 or
        // above the maximum (negative ones included) cannot come from a sound peer.
        if (length_ < 1 || length_ > kCBMaxDataLength) return Result::kUnusable;
        inData_ = true;
        data_.clear();
        data_.reserve(static_cast<size_t>(length_));
        return Result::kNeedMore;
    }
    data_.append(bytes, length);
    have_ += length;
    if (have_ < static_cast<size_t>(length_)) return Result::kNeedMore;
    size_t zero = data_.find('\0');
    // Keeps only the text before the first zero byte: data "hi\0abc" with length 6 gives "hi" and
    // a dataLength of 3.
    if (zero != std::string::npos) data_.resize(zero);
    packet->type = type_;
    packet->id = id_;
    packet->data = data_;
    packet->dataLength = static_cast<int32_t>(data_.size() + 1);
    // Resets the state so the next feed starts a fresh header.
    inData_ = false;
    have_ = 0;
    data_.clear();
    return Result::kPacket;
}

void encodeHeader(int32_t type, int32_t id, int32_t length, char out[kCBHeaderLength]) {
    std::memcpy(out, &type, 4);
    std::memcpy(out + 4, &id, 4);
    std::memcpy(out + 8, &length, 4);
}

}  // namespace CommunicationBridge
