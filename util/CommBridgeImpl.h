// CommBridgeImpl: one end of a named-pipe channel between two processes of
// the same machine (a pair of FIFOs in "/tmp/"), driven through the free
// functions of CommunicationBridge.h. It owns the two pipe ends, the reader
// thread and the queue of received packets and error packets.
//
// The pipes carry proxy credentials and user decisions, so they are private
// to the two peers: created with mode 0600 (given to the peer's user when
// root creates them), opened without following links, and refused unless
// they are FIFOs owned by this process's user or the peer's user with no
// access for group or others.
//
// Thread safety: see CommunicationBridge.h; the object itself is not copied
// or moved, and it must outlive its reader thread (closeBridge, or the
// destructor, joins it).
#ifndef JRX_UTIL_COMMBRIDGEIMPL_H
#define JRX_UTIL_COMMBRIDGEIMPL_H

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <string>

#include "util/CBPacket.h"
#include "util/Thread.h"

class Clock;
class ClockWakeup;
class Mutex;

typedef void (*CommBridgeNotify)(void* argument);

class CommBridgeImpl {
public:
    CommBridgeImpl();
    // Closes the channel and joins the reader when the caller has not done so
    // with CommunicationBridge::closeBridge.
    virtual ~CommBridgeImpl();
    CommBridgeImpl(const CommBridgeImpl&) = delete;
    CommBridgeImpl& operator=(const CommBridgeImpl&) = delete;

    // The user the peer process runs as: a FIFO this process creates while
    // running as root is given to that user, and FIFOs owned by that user are
    // accepted. Default: this process's own user, or the console user when
    // running as root. Call before initCommBridge.
    void setPeerUser(uid_t uid);
    uid_t getPeerUser() const { return peerUid; }
    // The clock of the channel's timed waits (default: the real clock); tests
    // hand in a test clock. Call before initCommBridge.
    void setClock(Clock* c);

    const std::string& getPath() const { return path; }
    const std::string& getLockName() const { return lockName; }
    bool isInitialised() const { return initialised.load(); }

    // Fields of the channel end, used by the functions of CommunicationBridge.
    std::string path;
    Thread readerThread;
    bool readerStarted;  // readerThread holds a thread that was not joined yet
    std::string lockName;
    std::atomic<bool> running;
    std::atomic<bool> initialised;
    CommBridgeNotify notify;
    void* notifyArg;
    std::deque<CommunicationBridge::CBPacket> packets;  // under the global queue lock
    size_t queuedBytes;                                 // data bytes in `packets`, same lock
    bool roomWanted;                                    // the reader waits for room, same lock
    int inFd;
    int outFd;
    int wakeFds[2];  // a byte written to [1] wakes the reader
    Mutex* lock;     // the bridge's own lock, named lockName (recursive)
    Clock* clock;
    ClockWakeup* wakeup;
    uid_t peerUid;
};

#endif  // JRX_UTIL_COMMBRIDGEIMPL_H
