// Feeds arbitrary bytes, in arbitrary pieces, to the pipe channel's packet
// reader: it must never read or write out of bounds, and every packet it
// yields must respect the wire's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/CBPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using CommunicationBridge::PacketReader;
    if (size < 1) return 0;
    // The first byte chooses how the rest is cut into reads.
    size_t step = 1 + data[0] % 64;
    data += 1;
    size -= 1;
    PacketReader reader;
    size_t off = 0;
    while (off < size) {
        size_t want = reader.wanted();
        if (want == 0) abort();
        size_t take = step < want ? step : want;
        if (take > size - off) take = size - off;
        CommunicationBridge::CBPacket packet;
        PacketReader::Result r = reader.feed(reinterpret_cast<const char*>(data + off), take, &packet);
        off += take;
        if (r == PacketReader::Result::kUnusable) break;
        if (r == PacketReader::Result::kPacket) {
            if (packet.dataLength < 1 || packet.dataLength > CommunicationBridge::kCBMaxDataLength) abort();
            if (packet.data.size() + 1 != static_cast<size_t>(packet.dataLength)) abort();
            if (packet.data.find('\0') != std::string::npos) abort();
        }
    }
    return 0;
}
