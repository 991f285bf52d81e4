#include "util/CommunicationBridge.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "util/Clock.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"
#include "util/Mutex.h"
#include "util/MutexLocker.h"

namespace CommunicationBridge {

namespace {

const char* kComponent = "CommBridge";
const char* kClosedText = "Pipe is closed on other end or is invalid";

Mutex& queueLock() {
    static Mutex* m = new Mutex("edt.CB.messageQueue");
    return *m;
}

// Empty reads tolerated before the first packet: the peer's time to open its
// write end (5 ms apart).
constexpr int kEmptyReadsBeforeFirstPacket = 1000;
constexpr int kWriteAttempts = 3000;

// The FIFO behind `fd` must be one the two peers own alone: a FIFO, owned by
// this process's user or the peer's, no access for group or others. Returns
// NULL when it is, else why not.
const char* whyPipeRefused(CommBridgeImpl* bridge, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "it cannot be examined";
    if (!S_ISFIFO(st.st_mode)) return "it is not a FIFO";
    if (st.st_uid != geteuid() && st.st_uid != bridge->peerUid) return "it belongs to another user";
    if ((st.st_mode & 077) != 0) return "group or others may use it";
    return nullptr;
}

// Creates the FIFO when nothing is at `path`. Returns false (with errno) only
// when creation failed for another reason than something being there.
bool createPipe(CommBridgeImpl* bridge, const std::string& path, const char* which) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "%s pipe already exists.", which);
        return true;
    }
    if (mkfifo(path.c_str(), 0600) != 0) {
        if (errno == EEXIST) {
            utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "%s pipe already exists.", which);
            return true;
        }
        return false;
    }
    // Root makes the pipe the peer's, so that the peer may open it and nobody else.
    if (geteuid() == 0 && bridge->peerUid != 0) {
        if (lchown(path.c_str(), bridge->peerUid, static_cast<gid_t>(-1)) != 0) return false;
    }
    return true;
}

void sleepMs(CommBridgeImpl* bridge, int64_t ms) {
    bridge->clock->waitMs(*bridge->wakeup, ms);
}

void wakeReader(CommBridgeImpl* bridge) {
    bridge->wakeup->wake();
    if (bridge->wakeFds[1] != -1) {
        char c = 1;
        (void)!write(bridge->wakeFds[1], &c, 1);
    }
}

void closeFd(int* fd) {
    if (*fd != -1) {
        close(*fd);
        *fd = -1;
    }
}

}  // namespace

// Queues a packet whatever the bound (error packets: one per channel end).
void pushPacket(CommBridgeImpl* bridge, const CBPacket& packet) {
    MutexLocker locker(&queueLock());
    bridge->packets.push_back(packet);
    bridge->queuedBytes += packet.data.size();
}

bool popPacket(CommBridgeImpl* bridge, CBPacket& packet) {
    MutexLocker locker(&queueLock());
    if (bridge->packets.empty()) return false;
    packet = bridge->packets.front();
    bridge->packets.pop_front();
    bridge->queuedBytes -= std::min(bridge->queuedBytes, packet.data.size());
    // A reader waiting for room goes on. It is alive while the flag is set
    // (it clears the flag under this lock before it ends), so its wake-up
    // pipe is still open.
    if (bridge->roomWanted && bridge->wakeFds[1] != -1) {
        bridge->roomWanted = false;
        char c = 1;
        (void)!write(bridge->wakeFds[1], &c, 1);
    }
    return true;
}

void clearPackets(CommBridgeImpl* bridge) {
    MutexLocker locker(&queueLock());
    bridge->packets.clear();
    bridge->queuedBytes = 0;
}

void queuedAmount(CommBridgeImpl* bridge, size_t* packets, size_t* bytes) {
    MutexLocker locker(&queueLock());
    if (packets) *packets = bridge->packets.size();
    if (bytes) *bytes = bridge->queuedBytes;
}

void postPacket(CommBridgeImpl* bridge, const CBPacket& packet) {
    pushPacket(bridge, packet);
    if (bridge->notify) bridge->notify(bridge->notifyArg);
}

void postErrorPacket(CommBridgeImpl* bridge, const std::string& text) {
    CBPacket p;
    p.type = kCBTypeError;
    p.id = kCBIdDefault;
    p.dataLength = static_cast<int32_t>(text.size() + 1);
    p.data = text;
    postPacket(bridge, p);
}

// Closes the write end and ends the channel. The read end belongs to the
// reader thread while it runs: it is closed by the reader on its way out,
// or after the join.
bool closePipes(CommBridgeImpl* bridge) {
    MutexLocker locker(bridge->lock);
    if (bridge->outFd != -1) {
        utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "Closing outPipe %i", bridge->outFd);
        closeFd(&bridge->outFd);
    }
    bridge->initialised = false;
    if (bridge->readerStarted && !pthread_equal(pthread_self(), bridge->readerThread.getHandle())) {
        wakeReader(bridge);
    } else if (bridge->inFd != -1) {
        utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "Closing inPipe %i", bridge->inFd);
        closeFd(&bridge->inFd);
    }
    return true;
}

int writeAll(CommBridgeImpl* bridge, int fd, const char* bytes, size_t length) {
    size_t done = 0;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (done == length) return 0;
        } else if (n == 0) {
            utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                           "Aborting write on pipe %i , pipe closed on other end.", fd);
            return -1;
        } else if (errno != EAGAIN && errno != EINTR) {
            utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Aborting write on pipe %i , errno: %i", fd, errno);
            return -1;
        }
        if (!bridge->running.load() && !bridge->initialised.load()) break;
        usleep(500);
    }
    utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Aborting write on pipe %i , max tries exceeded", fd);
    return 3;
}

namespace {

enum class Queued { kQueued, kOverrun, kStopped };

// Queues a packet the peer sent, within the queue's bounds: while the queue
// is full the reader reads no more from the pipe and waits for the user of
// the channel to take packets. Each packet that finds the queue full is an
// overrun; a peer that overruns kMaxOverruns times before the queue has once
// been emptied is treated as gone (the packet is dropped).
Queued queueWithinBounds(CommBridgeImpl* bridge, const CBPacket& packet, int& overruns) {
    bool counted = false;
    for (;;) {
        {
            MutexLocker locker(&queueLock());
            if (bridge->packets.empty()) overruns = 0;
            const bool room = bridge->packets.size() < kMaxQueuedPackets &&
                              bridge->queuedBytes + packet.data.size() <= kMaxQueuedBytes;
            if (room) {
                bridge->roomWanted = false;
                bridge->packets.push_back(packet);
                bridge->queuedBytes += packet.data.size();
                break;
            }
            if (!counted) {
                counted = true;
                if (++overruns > kMaxOverruns) {
                    bridge->roomWanted = false;
                    return Queued::kOverrun;
                }
            }
            // Checked after the flag's last change by closeBridge, whose wake-up
            // comes after it: a stop is never slept through.
            if (!bridge->running.load() || !bridge->initialised.load()) {
                bridge->roomWanted = false;
                return Queued::kStopped;
            }
            bridge->roomWanted = true;
        }
        // Woken by a taken packet or by the channel's end; the bound only
        // keeps a lost wake-up from mattering.
        struct pollfd fds[1] = {{bridge->wakeFds[0], POLLIN, 0}};
        if (poll(fds, 1, 1000) > 0) {
            char drain[64];
            while (read(bridge->wakeFds[0], drain, sizeof drain) > 0) {
            }
        }
    }
    if (bridge->notify) bridge->notify(bridge->notifyArg);
    return Queued::kQueued;
}

}  // namespace

void readLoop(CommBridgeImpl* bridge) {
    PacketReader reader;
    int fd = bridge->inFd;
    bool gotPacket = false;
    int emptyReads = 0;
    char buffer[65536];
    int overruns = 0;
    enum { kStopped, kPeerGone, kReadError } outcome = kStopped;
    while (bridge->running.load() && bridge->initialised.load()) {
        size_t want = std::min(reader.wanted(), sizeof buffer);
        ssize_t n = read(fd, buffer, want);
        if (n > 0) {
            size_t off = 0;
            while (off < static_cast<size_t>(n)) {
                size_t take = std::min(static_cast<size_t>(n) - off, reader.wanted());
                CBPacket packet;
                PacketReader::Result r = reader.feed(buffer + off, take, &packet);
                off += take;
                if (r == PacketReader::Result::kUnusable) {
                    outcome = kPeerGone;
                    break;
                }
                if (r == PacketReader::Result::kPacket) {
                    gotPacket = true;
                    const Queued q = queueWithinBounds(bridge, packet, overruns);
                    if (q == Queued::kOverrun) {
                        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                                       "Peer of pipe %i keeps sending while %d packets are waiting; treated as gone",
                                       fd, static_cast<int>(kMaxQueuedPackets));
                        outcome = kPeerGone;
                        break;
                    }
                    if (q == Queued::kStopped) break;
                }
            }
            if (outcome != kStopped) break;
            continue;
        }
        if (n == 0) {
            // No writer has the pipe open. Before the first packet the peer gets
            // its time to open its end; after it, or inside a packet, it is gone.
            if (gotPacket || !reader.atPacketStart() || ++emptyReads > kEmptyReadsBeforeFirstPacket) {
                outcome = kPeerGone;
                break;
            }
            sleepMs(bridge, 5);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            struct pollfd fds[2] = {{fd, POLLIN, 0}, {bridge->wakeFds[0], POLLIN, 0}};
            if (poll(fds, 2, 1000) < 0 && errno != EINTR) {
                outcome = kReadError;
                break;
            }
            continue;
        }
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                       !reader.inData() ? "Error in reading packet info from the pipe %i, errno = %i"
                                        : "Error in reading packet buffer from the pipe %i, errno = %i",
                       fd, errno);
        outcome = kReadError;
        break;
    }
    if (outcome == kPeerGone) {
        utilLibraryLog(nullptr, quil::LEVEL_INFO, kComponent, "Pipe %i is closed on other end or is invalid", fd);
        postErrorPacket(bridge, kClosedText);
    } else if (outcome == kReadError) {
        postErrorPacket(bridge, "Error in reading data from the pipe");
    }
    if (outcome != kStopped) closePipes(bridge);
    // The read end is this thread's to close.
    MutexLocker locker(bridge->lock);
    if (bridge->inFd != -1) {
        utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "Closing inPipe %i", bridge->inFd);
        closeFd(&bridge->inFd);
    }
}

void readerThreadProc(void* argument) {
    readLoop(static_cast<CommBridgeImpl*>(argument));
}

bool isValidPipeName(const std::string& name) {
    if (name.empty() || name.size() > kMaxPipeNameLength) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

int initCommBridge(CommBridgeImpl* bridge, int context, const std::string& pipeName, bool waitForPeer,
                   unsigned timeoutMs, CommBridgeNotify notify, void* notifyArg) {
    if (!bridge) return -7;
    utilLibraryLog(nullptr, quil::LEVEL_TRACE, kComponent, "Inside initCommBridge, creating pipe %s",
                   isValidPipeName(pipeName) ? pipeName.c_str() : "(invalid name)");
    MutexLocker locker(bridge->lock);
    if (notify) {
        bridge->notify = notify;
        bridge->notifyArg = notifyArg;
    }
    if (bridge->initialised.load()) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Pipe already initialized.");
        return 5;
    }
    if (pipeName.empty()) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Pipe name is empty.");
        return -7;
    }
    if (context < 1 || context > 4) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Pipe context is invalid with value %i", context);
        return -7;
    }
    if (!isValidPipeName(pipeName)) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Pipe name is invalid.");
        return -7;
    }
    if (bridge->readerStarted) {
        // A reader from an earlier session that ended on its own.
        int rc = 0;
        bridge->readerThread.stop(&rc, false);
        bridge->readerStarted = false;
    }
    // A bridge opened again after closeBridge still holds that close's wake-up;
    // left set, it would cut short this session's wait for its peer.
    bridge->wakeup->reset();
    bridge->path = "/tmp/" + pipeName;
    std::string inPath = bridge->path + (context <= 2 ? "_IN" : "_OUT");
    std::string outPath = bridge->path + (context <= 2 ? "_OUT" : "_IN");

    if (!createPipe(bridge, outPath, "Write")) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                       "Creating write pipe failed with access code %i and mkfifo code %i, errno = %i", -1, -1, errno);
        return -6;
    }
    if (!createPipe(bridge, inPath, "Read")) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                       "Creating read pipe failed with access code %i & mkfifo code %i, errno = %i", -1, -1, errno);
        return -6;
    }

    int inFd = open(inPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "Opening read pipe returned status %i", inFd);
    if (inFd == -1) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                       "Opening read pipe failed with return code %i, errno = %i", inFd, errno);
        return -6;
    }
    if (const char* why = whyPipeRefused(bridge, inFd)) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Read pipe is not a private pipe of the peers: %s.",
                       why);
        close(inFd);
        return -6;
    }

    unsigned tries = waitForPeer ? timeoutMs / 500 : 1;
    int outFd = -1;
    for (unsigned i = 0; i < tries && outFd == -1; ++i) {
        outFd = open(outPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        if (outFd == -1 && err != ENXIO) {
            utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Opening write pipe failed with errno %i", err);
            close(inFd);
            return -6;
        }
        sleepMs(bridge, 500);
    }
    if (outFd == -1) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                       "Opening write pipe failed. Errno couldn't be determined.");
        close(inFd);
        return 4;
    }
    utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "Opening write pipe returned status %i", outFd);
    if (const char* why = whyPipeRefused(bridge, outFd)) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Write pipe is not a private pipe of the peers: %s.",
                       why);
        close(outFd);
        close(inFd);
        return -6;
    }

    closeFd(&bridge->wakeFds[0]);
    closeFd(&bridge->wakeFds[1]);
    if (pipe2(bridge->wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        bridge->wakeFds[0] = bridge->wakeFds[1] = -1;
        close(outFd);
        close(inFd);
        return -6;
    }
    bridge->wakeup->reset();
    bridge->inFd = inFd;
    bridge->outFd = outFd;
    bridge->initialised = true;
    clearPackets(bridge);
    signal(SIGPIPE, SIG_IGN);
    bridge->running = true;
    if (!bridge->readerThread.start(readerThreadProc, bridge)) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                       "Creating new thread for read pipe failed with status %i.", -1);
        bridge->running = false;
        closeBridge(bridge);
        return -6;
    }
    bridge->readerStarted = true;
    return 0;
}

int WritePacket(CommBridgeImpl* bridge, const CBPacket& packet) {
    if (!bridge) return -4;
    MutexLocker locker(bridge->lock);
    if (!bridge->initialised.load()) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Pipe %i not initialized, aborting write.",
                       bridge->outFd);
        return -4;
    }
    size_t length = packet.data.size() + 1;
    if (length > static_cast<size_t>(kCBMaxDataLength)) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent,
                       "Data size %i is larger than max buffer size, aborting write.", static_cast<int>(length));
        return 2;
    }
    if (bridge->outFd == -1) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Out pipe handle is invalid, aborting write.");
        return -1;
    }
    char header[kCBHeaderLength];
    encodeHeader(packet.type, packet.id, static_cast<int32_t>(length), header);
    int rc = writeAll(bridge, bridge->outFd, header, sizeof header);
    if (rc != 0) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Writing info packet to pipe failed with error code %i",
                       rc);
        if (rc == -1) {
            postErrorPacket(bridge, "Error in sending the data to the pipe");
            closePipes(bridge);
        }
        return 3;
    }
    rc = writeAll(bridge, bridge->outFd, packet.data.c_str(), length);
    if (rc != 0) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Writing data packet to pipe failed with error code %i",
                       rc);
        postErrorPacket(bridge, "Error in sending the data to the pipe");
        closePipes(bridge);
        return -1;
    }
    return 0;
}

int ReadPacket(CommBridgeImpl* bridge, CBPacket& packet) {
    if (!bridge) return -4;
    if (popPacket(bridge, packet)) return 0;
    if (bridge->initialised.load()) {
        packet = CBPacket();
        return 1;
    }
    // The reader queues its last packets (the closing notice among them) before
    // it ends the channel: look once more, or they would be lost to a caller
    // whose first look came just before them.
    if (popPacket(bridge, packet)) return 0;
    packet = CBPacket();
    return -4;
}

int closeBridge(CommBridgeImpl* bridge) {
    if (!bridge) return 0;
    utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "Inside closeBridge");
    bridge->running = false;
    {
        MutexLocker locker(bridge->lock);
        bridge->initialised = false;
        wakeReader(bridge);
    }
    // Join first, close after: the reader must never read a descriptor that
    // was closed (or reused) under it.
    if (bridge->readerStarted) {
        int rc = 0;
        if (!bridge->readerThread.stop(&rc, false) || rc != 0) {
            utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "pthread_join failed with return code %i", rc);
            return -3;
        }
    }
    MutexLocker locker(bridge->lock);
    bridge->readerStarted = false;
    closePipes(bridge);
    closeFd(&bridge->wakeFds[0]);
    closeFd(&bridge->wakeFds[1]);
    utilLibraryLog(nullptr, quil::LEVEL_DEBUG, kComponent, "All pipes closed properly");
    return 0;
}

}  // namespace CommunicationBridge
