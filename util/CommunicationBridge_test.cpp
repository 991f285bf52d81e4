// ctest-labels: unit concurrency
#include "util/CommunicationBridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/RecordingLogger.h"
#include "util/Clock.h"
#include "util/LibraryLog.h"

using CommunicationBridge::CBPacket;
using CommunicationBridge::closeBridge;
using CommunicationBridge::initCommBridge;
using CommunicationBridge::ReadPacket;
using CommunicationBridge::WritePacket;

namespace {

std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "jrx-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// How long a real peer is given to open its end: a started process gets
// there at once unless the machine is very busy.
constexpr unsigned kPeerGraceMs = 60000;

CBPacket message(const std::string& text, int32_t type = 10) {
    CBPacket p;
    p.type = type;
    p.id = 65535;
    p.data = text;
    p.dataLength = static_cast<int32_t>(text.size() + 1);
    return p;
}

// Polls the queue until a packet arrives or `ms` pass; returns ReadPacket's
// last result. The bound only ends a test whose packet never comes.
int waitPacket(CommBridgeImpl* bridge, CBPacket& out, int ms = 60000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int rc;
    while ((rc = ReadPacket(bridge, out)) == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return rc;
}

class CommunicationBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = uniqueName();
        inPath = "/tmp/" + name + "_IN";
        outPath = "/tmp/" + name + "_OUT";
    }
    void TearDown() override {
        for (int fd : rawFds) close(fd);
        unlink(inPath.c_str());
        unlink(outPath.c_str());
    }

    // A raw peer for a bridge of context 1 (reads _IN, writes _OUT): the test
    // holds _OUT open for reading so the bridge's write end opens at once.
    int rawPeerReader() {
        EXPECT_EQ(mkfifo(outPath.c_str(), 0600), 0);
        int fd = open(outPath.c_str(), O_RDONLY | O_NONBLOCK);
        rawFds.push_back(fd);
        return fd;
    }
    // The raw peer's write end of _IN, opened before the bridge starts reading
    // (read-write, so that it opens without a reader) so that the bridge never
    // sees a pipe without a writer.
    int rawPeerWriter() {
        EXPECT_EQ(mkfifo(inPath.c_str(), 0600), 0);
        int fd = open(inPath.c_str(), O_RDWR | O_NONBLOCK);
        rawFds.push_back(fd);
        return fd;
    }
    // Starts `bridge` as context 1 against the raw peer, without real waits.
    // Returns the raw peer's write end (-1 without one).
    int startAgainstRawPeer(CommBridgeImpl& bridge, bool withWriter = true) {
        rawPeerReader();
        int w = withWriter ? rawPeerWriter() : -1;
        bridge.setClock(&clock);
        EXPECT_EQ(initCommBridge(&bridge, 1, name, false, 0, nullptr, nullptr), 0);
        return w;
    }
    static void writeHeader(int fd, int32_t type, int32_t id, int32_t length) {
        char h[12];
        CommunicationBridge::encodeHeader(type, id, length, h);
        ASSERT_EQ(write(fd, h, 12), 12);
    }

    std::string name, inPath, outPath;
    std::vector<int> rawFds;
    TestClock clock;
};

TEST_F(CommunicationBridgeTest, RoundTripBetweenTwoProcesses) {
    pid_t child = fork();
    if (child == 0) {
        int code = 1;
        {
            CommBridgeImpl peer;
            if (initCommBridge(&peer, 3, name, true, kPeerGraceMs, nullptr, nullptr) == 0) {
                CBPacket in;
                while (waitPacket(&peer, in) == 0 && in.type == 10) {
                    if (WritePacket(
                            &peer,
                            message("echo:" + std::to_string(in.data.size()) + ":" + in.data.substr(0, 8), 11)) != 0)
                        break;
                }
                code = in.type == 4 ? 0 : 2;  // ends on the parent's close
                closeBridge(&peer);
            }
        }
        _exit(code);
    }
    {
        CommBridgeImpl bridge;
        ASSERT_EQ(initCommBridge(&bridge, 1, name, true, kPeerGraceMs, nullptr, nullptr), 0);
        EXPECT_EQ(initCommBridge(&bridge, 1, name, true, kPeerGraceMs, nullptr, nullptr), 5);

        ASSERT_EQ(WritePacket(&bridge, message("hello")), 0);
        CBPacket got;
        ASSERT_EQ(waitPacket(&bridge, got), 0);
        EXPECT_EQ(got.type, 11);
        EXPECT_EQ(got.id, 65535);
        EXPECT_EQ(got.data, "echo:5:hello");
        EXPECT_EQ(got.dataLength, 13);

        // The largest text fits; one more byte is refused before anything is sent.
        std::string largest(409599, 'x');
        ASSERT_EQ(WritePacket(&bridge, message(largest)), 0);
        ASSERT_EQ(waitPacket(&bridge, got), 0);
        EXPECT_EQ(got.data, "echo:409599:xxxxxxxx");
        EXPECT_EQ(WritePacket(&bridge, message(largest + "y")), 2);

        // A zero byte ends the text.
        ASSERT_EQ(WritePacket(&bridge, message(std::string("ab\0cd", 5))), 0);
        ASSERT_EQ(waitPacket(&bridge, got), 0);
        EXPECT_EQ(got.data, "echo:2:ab");
        EXPECT_EQ(closeBridge(&bridge), 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CommunicationBridgeTest, RejectsLengthsNoSoundPeerSends) {
    for (int32_t length : {409601, -5, 0}) {
        SCOPED_TRACE(length);
        SetUp();
        CommBridgeImpl bridge;
        int w = startAgainstRawPeer(bridge);
        writeHeader(w, 10, 65535, length);
        CBPacket got;
        ASSERT_EQ(waitPacket(&bridge, got), 0);
        EXPECT_EQ(got.type, 4);
        EXPECT_EQ(got.data, "Pipe is closed on other end or is invalid");
        EXPECT_EQ(waitPacket(&bridge, got), -4);
        EXPECT_EQ(WritePacket(&bridge, message("x")), -4);
        EXPECT_EQ(closeBridge(&bridge), 0);
        TearDown();
        rawFds.clear();
    }
}

TEST_F(CommunicationBridgeTest, PeerClosingAfterOnePacketEndsTheChannel) {
    CommBridgeImpl bridge;
    int w = startAgainstRawPeer(bridge);
    writeHeader(w, 10, 7, 4);
    ASSERT_EQ(write(w, "abc", 4), 4);
    close(w);
    rawFds.pop_back();
    CBPacket got;
    ASSERT_EQ(waitPacket(&bridge, got), 0);
    EXPECT_EQ(got.id, 7);
    EXPECT_EQ(got.data, "abc");
    ASSERT_EQ(waitPacket(&bridge, got), 0);
    EXPECT_EQ(got.type, 4);
    EXPECT_EQ(got.data, "Pipe is closed on other end or is invalid");
    EXPECT_EQ(waitPacket(&bridge, got), -4);
    EXPECT_EQ(got.type, 65535);
    EXPECT_EQ(got.dataLength, 0);
    EXPECT_EQ(closeBridge(&bridge), 0);
}

// The reader queues the closing notice and then ends the channel; a caller
// polling at that moment must still get the notice before "closed" (-4).
TEST_F(CommunicationBridgeTest, TheClosingNoticeIsNeverLostToAPollingReader) {
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        TearDown();
        rawFds.clear();
        SetUp();
        CommBridgeImpl bridge;
        int w = startAgainstRawPeer(bridge);
        writeHeader(w, 10, 7, 2);
        ASSERT_EQ(write(w, "a", 2), 2);
        close(w);
        rawFds.pop_back();
        std::vector<std::string> seen;
        CBPacket got;
        int rc;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((rc = ReadPacket(&bridge, got)) != -4 && std::chrono::steady_clock::now() < deadline) {
            if (rc == 0) seen.push_back(got.data);
        }
        ASSERT_EQ(rc, -4);
        ASSERT_EQ(seen, (std::vector<std::string>{"a", "Pipe is closed on other end or is invalid"}));
        EXPECT_EQ(closeBridge(&bridge), 0);
    }
}

TEST_F(CommunicationBridgeTest, APeerThatNeverOpensItsEndIsGivenUpAfterItsGrace) {
    CommBridgeImpl bridge;
    startAgainstRawPeer(bridge, false);  // the raw peer never opens _IN for writing
    CBPacket got;
    ASSERT_EQ(waitPacket(&bridge, got), 0);
    EXPECT_EQ(got.type, 4);
    EXPECT_EQ(got.data, "Pipe is closed on other end or is invalid");
    // 1000 tolerated empty reads, 5 ms apart, on the test clock.
    EXPECT_GE(clock.totalSleptMs(), 5000);
    EXPECT_EQ(closeBridge(&bridge), 0);
}

TEST_F(CommunicationBridgeTest, CloseReturnsPromptlyWhileThePeerHoldsItsEndOpen) {
    // A reader stuck on the silent peer would leave only at its poll's 1 s
    // bound, nearly all of which is still ahead at the close; the best of
    // three under half of that keeps a busy machine's scheduling out of the
    // verdict.
    auto best = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        TearDown();
        rawFds.clear();
        SetUp();
        CommBridgeImpl bridge;
        startAgainstRawPeer(bridge);  // the peer's end stays open, silent
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CBPacket got;
        EXPECT_EQ(ReadPacket(&bridge, got), 1);
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(closeBridge(&bridge), 0);
        best = std::min(best, std::chrono::steady_clock::now() - begin);
        EXPECT_EQ(ReadPacket(&bridge, got), -4);
        EXPECT_EQ(closeBridge(&bridge), 0) << "closing twice is harmless";
    }
    EXPECT_LT(best, std::chrono::milliseconds(500));
}

TEST_F(CommunicationBridgeTest, WriterAndCloseRaceCleanly) {
    CommBridgeImpl bridge;
    int r = -1;
    startAgainstRawPeer(bridge);
    r = rawFds[0];
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[4096];
        while (!stop.load()) {
            if (read(r, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            int rc = WritePacket(&bridge, message("packet " + std::to_string(i)));
            if (rc != 0) {
                EXPECT_EQ(rc, -4);
                break;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(closeBridge(&bridge), 0);
    writer.join();
    stop = true;
    drain.join();
}

TEST_F(CommunicationBridgeTest, AWriteThatCannotFinishEndsTheChannel) {
    CommBridgeImpl bridge;
    startAgainstRawPeer(bridge);  // the raw peer never reads what the bridge writes
    // Far more than the pipe holds: the write attempts run out (about 1.5 s).
    EXPECT_EQ(WritePacket(&bridge, message(std::string(300000, 'w'))), -1);
    CBPacket got;
    ASSERT_EQ(waitPacket(&bridge, got), 0);
    EXPECT_EQ(got.type, 4);
    EXPECT_EQ(got.data, "Error in sending the data to the pipe");
    EXPECT_EQ(WritePacket(&bridge, message("x")), -4);
    EXPECT_EQ(waitPacket(&bridge, got), -4);
    EXPECT_EQ(closeBridge(&bridge), 0);
}

TEST_F(CommunicationBridgeTest, RefusesWhatIsNotAPrivatePipe) {
    // Each refusal says why, through the library's log hook.
    testsupport::RecordingLogger log;
    utilSetLibraryLogHook(nullptr, &log);
    CommBridgeImpl bridge;
    bridge.setClock(&clock);
    // A link at the read path.
    ASSERT_EQ(symlink("/etc/hostname", inPath.c_str()), 0);
    EXPECT_EQ(initCommBridge(&bridge, 1, name, false, 0, nullptr, nullptr), -6);
    unlink(inPath.c_str());
    // A regular file.
    int fd = open(inPath.c_str(), O_CREAT | O_WRONLY, 0600);
    close(fd);
    EXPECT_EQ(initCommBridge(&bridge, 1, name, false, 0, nullptr, nullptr), -6);
    unlink(inPath.c_str());
    // A FIFO others may open.
    ASSERT_EQ(mkfifo(inPath.c_str(), 0600), 0);
    ASSERT_EQ(chmod(inPath.c_str(), 0622), 0);
    EXPECT_EQ(initCommBridge(&bridge, 1, name, false, 0, nullptr, nullptr), -6);
    unlink(inPath.c_str());
    if (geteuid() == 0) {
        // A FIFO of a third user.
        ASSERT_EQ(mkfifo(inPath.c_str(), 0600), 0);
        ASSERT_EQ(chown(inPath.c_str(), 12345, 12345), 0);
        EXPECT_EQ(initCommBridge(&bridge, 1, name, false, 0, nullptr, nullptr), -6);
        unlink(inPath.c_str());
        EXPECT_TRUE(log.has("50|CommBridge|Read pipe is not a private pipe of the peers: it belongs to another user."));
    }
    EXPECT_FALSE(bridge.isInitialised());
    EXPECT_EQ(closeBridge(&bridge), 0) << "never started: nothing to join";
    utilSetLibraryLogHook(nullptr, nullptr);
    EXPECT_TRUE(
        log.has("50|CommBridge|Opening read pipe failed with return code -1, errno = " + std::to_string(ELOOP)));
    EXPECT_TRUE(log.has("50|CommBridge|Read pipe is not a private pipe of the peers: it is not a FIFO."));
    EXPECT_TRUE(log.has("50|CommBridge|Read pipe is not a private pipe of the peers: group or others may use it."));
}

TEST_F(CommunicationBridgeTest, CreatesPrivatePipes) {
    CommBridgeImpl bridge;
    startAgainstRawPeer(bridge);
    struct stat st;
    ASSERT_EQ(lstat(inPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(closeBridge(&bridge), 0);
}

TEST_F(CommunicationBridgeTest, ChecksArgumentsFirst) {
    CommBridgeImpl bridge;
    bridge.setClock(&clock);
    struct Case {
        int context;
        std::string name;
    } cases[] = {
        {1, ""},      {0, "ok"}, {5, "ok"}, {1, "../etc/x"}, {1, "a/b"}, {1, "a b"}, {1, std::string(129, 'a')},
        {1, "name\n"}};
    for (const auto& c : cases) {
        EXPECT_EQ(initCommBridge(&bridge, c.context, c.name, false, 0, nullptr, nullptr), -7) << c.name;
    }
    EXPECT_TRUE(CommunicationBridge::isValidPipeName(std::string(128, 'a')));
    EXPECT_TRUE(CommunicationBridge::isValidPipeName("Helper.Pipe_1-x"));
    CBPacket p;
    EXPECT_EQ(ReadPacket(&bridge, p), -4);
    EXPECT_EQ(WritePacket(&bridge, message("x")), -4);
}

TEST_F(CommunicationBridgeTest, GivesUpOnAPeerThatNeverReads) {
    CommBridgeImpl bridge;
    bridge.setClock(&clock);
    EXPECT_EQ(initCommBridge(&bridge, 3, name, true, 499, nullptr, nullptr), 4) << "no try at all";
    EXPECT_EQ(initCommBridge(&bridge, 3, name, true, 2000, nullptr, nullptr), 4);
    EXPECT_EQ(clock.totalSleptMs(), 2000) << "four tries, 500 ms apart";
    EXPECT_FALSE(bridge.isInitialised());
}

// Waits until `condition` holds (60 s at most); its last answer.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 30000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

size_t queuedPackets(CommBridgeImpl& bridge) {
    size_t packets = 0;
    CommunicationBridge::queuedAmount(&bridge, &packets, nullptr);
    return packets;
}

// Writes small packets "p0", "p1"... as a peer would, all into the pipe.
void writeSmallPackets(int fd, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string text = "p" + std::to_string(i);
        char h[12];
        CommunicationBridge::encodeHeader(10, 65535, static_cast<int32_t>(text.size() + 1), h);
        std::string bytes(h, sizeof h);
        bytes.append(text.c_str(), text.size() + 1);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
}

// A peer may not make this process hold more than the queue's bound: the
// reader leaves the rest in the pipe until packets are taken, and then every
// packet arrives, in order.
TEST_F(CommunicationBridgeTest, AFullQueueStopsTheReaderUntilPacketsAreTaken) {
    CommBridgeImpl bridge;
    int w = startAgainstRawPeer(bridge);
    // Fewer than a peer that keeps overrunning sends: taken one at a time,
    // the queue may stay full at each of the later packets.
    const int total = static_cast<int>(CommunicationBridge::kMaxQueuedPackets) + CommunicationBridge::kMaxOverruns / 2;
    writeSmallPackets(w, total);
    ASSERT_TRUE(eventually([&] { return queuedPackets(bridge) >= CommunicationBridge::kMaxQueuedPackets; }));
    EXPECT_EQ(queuedPackets(bridge), CommunicationBridge::kMaxQueuedPackets);
    int unread = 0;
    ASSERT_EQ(ioctl(w, FIONREAD, &unread), 0);
    EXPECT_GT(unread, 0) << "the reader went on reading into a full queue";
    for (int i = 0; i < total; ++i) {
        CBPacket got;
        ASSERT_EQ(waitPacket(&bridge, got), 0) << i;
        ASSERT_EQ(got.data, "p" + std::to_string(i));
        EXPECT_LE(queuedPackets(bridge), CommunicationBridge::kMaxQueuedPackets);
    }
    EXPECT_TRUE(bridge.isInitialised());
    EXPECT_EQ(closeBridge(&bridge), 0);
}

// Large packets: the queue's bytes are bounded too.
TEST_F(CommunicationBridgeTest, TheQueuedBytesAreBounded) {
    CommBridgeImpl bridge;
    int w = startAgainstRawPeer(bridge);
    const int total = 12;
    const std::string big(CommunicationBridge::kCBMaxDataLength - 1, 'b');
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        char h[12];
        CommunicationBridge::encodeHeader(10, 65535, CommunicationBridge::kCBMaxDataLength, h);
        std::string bytes(h, sizeof h);
        bytes.append(big.c_str(), big.size() + 1);
        for (int i = 0; i < total && !stop.load(); ++i) {
            size_t done = 0;
            while (done < bytes.size() && !stop.load()) {
                ssize_t n = write(w, bytes.data() + done, bytes.size() - done);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                } else {
                    struct pollfd pfd = {w, POLLOUT, 0};
                    poll(&pfd, 1, 100);
                }
            }
            if (done == bytes.size()) ++written;
        }
    });
    const size_t fits = CommunicationBridge::kMaxQueuedBytes / big.size();
    // The writer is stopped and joined however the test ends.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stop, writer};
    // Once the queue is full the reader leaves the pipe alone, and the
    // writer fills it.
    ASSERT_TRUE(eventually([&] {
        struct pollfd pfd = {w, POLLOUT, 0};
        return queuedPackets(bridge) >= fits && poll(&pfd, 1, 0) == 0;
    })) << "queued "
        << queuedPackets(bridge) << ", " << written.load() << " written";
    // The writer must not get its whole flood through: give it half a
    // second to try (a reader that kept reading lets it through in far less).
    for (int i = 0; i < 250 && written.load() < total; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_LT(written.load(), total) << "the reader went on reading into a full queue";
    size_t packets = 0, bytes = 0;
    CommunicationBridge::queuedAmount(&bridge, &packets, &bytes);
    EXPECT_EQ(packets, fits);
    EXPECT_LE(bytes, CommunicationBridge::kMaxQueuedBytes);
    for (int i = 0; i < total; ++i) {
        CBPacket got;
        ASSERT_EQ(waitPacket(&bridge, got), 0) << i;
        ASSERT_EQ(got.data.size(), big.size()) << i;
    }
    EXPECT_EQ(closeBridge(&bridge), 0);
}

// A peer that keeps the queue full while its packets are taken one by one
// (a reader that cannot catch up) is treated as gone: its closing notice
// comes after what was queued, and the rest of its flood is never read.
TEST_F(CommunicationBridgeTest, APeerThatKeepsOverrunningTheQueueIsTreatedAsGone) {
    CommBridgeImpl bridge;
    int w = startAgainstRawPeer(bridge);
    const int total = 300;
    writeSmallPackets(w, total);
    std::vector<std::string> got;
    bool closed = false;
    while (!closed) {
        ASSERT_TRUE(eventually([&] {
            return queuedPackets(bridge) >= CommunicationBridge::kMaxQueuedPackets || !bridge.isInitialised();
        })) << "taken so far: "
            << got.size();
        CBPacket p;
        ASSERT_EQ(ReadPacket(&bridge, p), 0);
        if (p.type == CommunicationBridge::kCBTypeError) {
            EXPECT_EQ(p.data, "Pipe is closed on other end or is invalid");
            closed = true;
        } else {
            got.push_back(p.data);
        }
    }
    ASSERT_LT(got.size(), static_cast<size_t>(total));
    EXPECT_GE(got.size(), CommunicationBridge::kMaxQueuedPackets + CommunicationBridge::kMaxOverruns);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], "p" + std::to_string(i));
    CBPacket p;
    EXPECT_EQ(ReadPacket(&bridge, p), -4);
    EXPECT_EQ(closeBridge(&bridge), 0);
}

void countPackets(void* arg) {
    ++*static_cast<std::atomic<int>*>(arg);
}

TEST_F(CommunicationBridgeTest, NotifiesAfterEveryQueuedPacket) {
    std::atomic<int> notified{0};
    CommBridgeImpl bridge;
    rawPeerReader();
    int w = rawPeerWriter();
    bridge.setClock(&clock);
    ASSERT_EQ(initCommBridge(&bridge, 1, name, false, 0, countPackets, &notified), 0);
    for (int i = 0; i < 3; ++i) {
        writeHeader(w, 10, i, 2);
        ASSERT_EQ(write(w, "x", 2), 2);
    }
    CBPacket got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(waitPacket(&bridge, got), 0);
        EXPECT_EQ(got.id, i);
    }
    // The reader notifies just after it queues, so the last notice may
    // follow the last packet's reading.
    EXPECT_TRUE(eventually([&] { return notified.load() >= 3; }));
    EXPECT_EQ(notified.load(), 3);
    EXPECT_EQ(closeBridge(&bridge), 0);
}

}  // namespace

namespace {

// A peer process (context 3) that starts after `delayMs`, says "ready" once
// both its ends are open, then stays until the other side says "bye".
pid_t startPeerAfter(const std::string& name, int delayMs) {
    pid_t child = fork();
    if (child == 0) {
        usleep(delayMs * 1000);
        CommBridgeImpl peer;
        int code = 1;
        if (initCommBridge(&peer, 3, name, true, kPeerGraceMs, nullptr, nullptr) == 0 &&
            WritePacket(&peer, message("ready")) == 0) {
            CBPacket in;
            if (waitPacket(&peer, in) == 0 && in.data == "bye") code = 0;
        }
        closeBridge(&peer);
        _exit(code);
    }
    return child;
}

}  // namespace

TEST_F(CommunicationBridgeTest, ABridgeOpenedAgainAfterCloseWaitsForItsNewPeer) {
    CommBridgeImpl bridge;
    for (int round = 0; round < 2; ++round) {
        pid_t child = startPeerAfter(name, round == 0 ? 0 : 300);
        ASSERT_EQ(initCommBridge(&bridge, 1, name, true, kPeerGraceMs, nullptr, nullptr), 0) << "round " << round;
        // Our end is open once the peer's read end is; the peer may still be
        // between its tries for its write end, which a close now would
        // refuse. Its first packet says it is through.
        CBPacket got;
        EXPECT_EQ(waitPacket(&bridge, got), 0) << "round " << round;
        EXPECT_EQ(got.data, "ready") << "round " << round;
        EXPECT_EQ(WritePacket(&bridge, message("bye")), 0) << "round " << round;
        EXPECT_EQ(closeBridge(&bridge), 0);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
}
