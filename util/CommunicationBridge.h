// CommunicationBridge: the named-pipe channel between two processes. Each end
// is a CommBridgeImpl; both peers run the same protocol. initCommBridge
// creates and opens the two FIFOs and starts a reader thread that turns the
// incoming bytes into packets and queues them; every failure is queued as an
// error packet (type 4) in the same queue, so the user of the channel polls
// one queue with ReadPacket.
//
// Pipe names: for a name N, context 1 or 2 reads "/tmp/N_IN" and writes
// "/tmp/N_OUT"; context 3 or 4 the other way round. A name is 1 to 128
// characters of [A-Za-z0-9._-].
//
// Thread safety: any thread may call WritePacket, ReadPacket and queuedAmount while the
// reader runs; initCommBridge and WritePacket of one bridge are serialised by
// the bridge's own lock, and packet queues share one process-wide lock. The
// notify callback runs on the thread that queued the packet (usually the
// reader) and must not call closeBridge.
#ifndef JRX_UTIL_COMMUNICATIONBRIDGE_H
#define JRX_UTIL_COMMUNICATIONBRIDGE_H

#include "util/CBPacket.h"
#include "util/CommBridgeImpl.h"

namespace CommunicationBridge {

constexpr size_t kMaxPipeNameLength = 128;

// Bounds of one channel end's queue of received packets: the reader stops
// reading from the pipe while the queue holds kMaxQueuedPackets packets or
// the next packet would take its data past kMaxQueuedBytes (a packet always
// fits an empty queue). A peer whose packets find the queue full more than
// kMaxOverruns times before it has once been emptied is treated as gone: its
// closing notice is queued and the channel ends. Error packets are always
// queued.
constexpr size_t kMaxQueuedPackets = 64;
constexpr size_t kMaxQueuedBytes = 4u << 20;
constexpr int kMaxOverruns = 32;

// Opens the channel. Returns 0 when ready; 5 when already initialised; -7 for
// an empty or invalid name or a context outside 1..4; -6 when a pipe could
// not be created or opened (or what is at its path is not a private FIFO of
// the two peers) or the reader thread could not start; 4 when the peer did
// not open its end for reading within the allowed tries (timeoutMs / 500
// tries 500 ms apart with waitForPeer, else one try).
int initCommBridge(CommBridgeImpl* bridge, int context, const std::string& pipeName, bool waitForPeer,
                   unsigned timeoutMs, CommBridgeNotify notify, void* notifyArg);

// Writes one packet: its type and id, then `data` with a zero byte. Returns 0
// when written; -4 when not initialised; 2 when the text with its zero byte
// is kCBMaxDataLength + 1 bytes or more; -1 when the write end is not open
// or the data part failed; 3 when the header failed. Failures that break the
// channel also queue an error packet and close it.
int WritePacket(CommBridgeImpl* bridge, const CBPacket& packet);

// Takes the oldest queued packet: 0. With an empty queue: 1 and the
// empty-queue record when initialised, -4 when not. Packets queued before a
// close (its error packet included) are delivered after it.
int ReadPacket(CommBridgeImpl* bridge, CBPacket& packet);

// Stops and joins the reader, then closes both pipes. Returns 0, or -3 when
// the join failed. Returns promptly even when the peer keeps its end open.
// Safe on a bridge that was never initialised.
int closeBridge(CommBridgeImpl* bridge);

// How many packets, and data bytes, wait in the queue now.
void queuedAmount(CommBridgeImpl* bridge, size_t* packets, size_t* bytes);

// True for a name that may become a pipe path.
bool isValidPipeName(const std::string& name);

}  // namespace CommunicationBridge

#endif  // JRX_UTIL_COMMUNICATIONBRIDGE_H
