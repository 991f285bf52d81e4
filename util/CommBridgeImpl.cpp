/*
 * Builds and tears down the state of one channel end that the functions of CommunicationBridge
 * drive. The constructor picks the peer user, starts on the real clock, allocates a fresh wake-up
 * and creates a lock whose name is made unique by a GUID. The destructor closes the channel
 * through closeBridge when a reader or pipe end is still live, then frees the lock and wake-up.
 */
#include "util/CommBridgeImpl.h"

#include <unistd.h>

#include "platform/Users.h"
#include "util/Clock.h"
#include "util/CommunicationBridge.h"
#include "util/Mutex.h"
#include "util/StringUtils.h"

namespace {

// A non-root process's peer is its own user; root takes the console user when consoleUser reports
// one, else stays 0.
uid_t defaultPeer() {
    uid_t self = geteuid();
    if (self != 0) return self;
    uid_t uid = 0;
    std::string name;
    return platform::Users::consoleUser(uid, name) ? uid : self;
}

}  // namespace

CommBridgeImpl::CommBridgeImpl()
    : readerStarted(false),
      running(false),
      initialised(false),
      notify(nullptr),
      notifyArg(nullptr),
      queuedBytes(0),
      roomWanted(false),
      inFd(-1),
      outFd(-1),
      wakeFds{-1, -1},
      lock(nullptr),
      clock(&Clock::real()),
      wakeup(new ClockWakeup()),
      peerUid(defaultPeer()) {
    // The GUID gives each bridge its own lock name, so two bridges in one process never share a
    // named mutex.
    std::string guid;
    utilCreateGUID(guid);
    lockName = "edt.CB.PipeDataTransfer" + guid;
    lock = new Mutex(lockName);
}

CommBridgeImpl::~CommBridgeImpl() {
    // A reader left running would use this object after it is gone.
    if (readerStarted || inFd != -1 || outFd != -1) CommunicationBridge::closeBridge(this);
    // Freed only after the closeBridge call above, because the reader takes this lock on its way
    // out.
    delete lock;
    delete wakeup;
}

void CommBridgeImpl::setPeerUser(uid_t uid) {
    peerUid = uid;
}

void CommBridgeImpl::setClock(Clock* c) {
    // Null falls back to the real clock, so clock is never null for the timed waits.
    clock = c ? c : &Clock::real();
}
