// CommunicationBridge::CBPacket: one packet of the named-pipe channel between
// two processes, and the wire form both peers speak.
//
// Wire: three 32-bit integers in the host's byte order (type, id, length of
// the data part), then the data part: the text and one zero byte. The data
// part holds at most kCBMaxDataLength bytes. A received packet's `data` is
// the text up to its first zero byte and its `dataLength` that text's length
// plus one.
//
// Thread safety: plain values; PacketReader is used by one thread.
#ifndef JRX_UTIL_CBPACKET_H
#define JRX_UTIL_CBPACKET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace CommunicationBridge {

constexpr size_t kCBHeaderLength = 12;
constexpr int32_t kCBMaxDataLength = 409600;  // zero byte included

// Packet values in use.
constexpr int32_t kCBTypeMessage = 10;   // XML messages of the channels
constexpr int32_t kCBTypeError = 4;      // text says what failed
constexpr int32_t kCBTypeEmpty = 65535;  // the empty-queue record
constexpr int32_t kCBIdDefault = 65535;

struct CBPacket {
    int32_t type = kCBTypeEmpty;
    int32_t id = kCBIdDefault;
    int32_t dataLength = 0;
    std::string data;
};

// Turns the bytes of a channel into packets. The reader asks for exactly the
// bytes of the part it is in (header, then data), so a caller reading from a
// pipe never takes bytes of the next packet.
class PacketReader {
public:
    enum class Result {
        kNeedMore,  // the bytes so far make no whole packet yet
        kPacket,    // *packet holds a complete packet
        kUnusable,  // the length in a header cannot be right: the channel is unusable
    };

    // How many bytes the reader wants next (at least 1).
    size_t wanted() const;
    // True while no byte of the current packet has arrived.
    bool atPacketStart() const { return have_ == 0 && !inData_; }
    // True once the current packet's header is complete.
    bool inData() const { return inData_; }
    // Takes `length` bytes (at most wanted()).
    Result feed(const char* bytes, size_t length, CBPacket* packet);

private:
    char header_[kCBHeaderLength] = {0};
    size_t have_ = 0;      // bytes of the current part received
    bool inData_ = false;  // the header is complete, data follows
    int32_t type_ = 0, id_ = 0, length_ = 0;
    std::string data_;
};

// The wire form of a packet's header for text `text`: type, id and the
// length of the text with its zero byte.
void encodeHeader(int32_t type, int32_t id, int32_t length, char out[kCBHeaderLength]);

}  // namespace CommunicationBridge

#endif  // JRX_UTIL_CBPACKET_H
