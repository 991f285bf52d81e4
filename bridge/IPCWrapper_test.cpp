// ctest-labels: unit concurrency
// The desktop-application channel against a peer on real pipes in this
// process (the desktop application's side of the same pipe bridge): the
// start-up handshake, the message documents and their child order, what
// incoming messages change in the session, the end of the reader (peer gone,
// terminate, stop flag) and the move to a new pipe pair.
#include "bridge/IPCWrapper.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/session/JRXSessionProxy.h"
#include "platform/LoginSessions.h"
#include "platform/Settings.h"
#include "platform/Users.h"
#include "telemetry/EtsReporter.h"
#include "testing/support/TempFolder.h"
#include "util/CommBridgeImpl.h"
#include "util/CommunicationBridge.h"
#include "util/XMLParser.h"

namespace {

using CommunicationBridge::CBPacket;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Each call gives a new name from the process id and a shared atomic counter, so every test and
// every loop case gets its own pipe pair, even when called from several threads. For example, in
// process 4242 the second call gives "jrx-ipc-test-4242-2".
std::string uniquePipeName() {
    static std::atomic<int> counter{0};
    return "jrx-ipc-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Deletes both FIFOs of a pair. Any unlink error is ignored, so TearDown can call this for the
// "-moved" name even in tests that never created that pair.
void removePipes(const std::string& name) {
    unlink(("/tmp/" + name + "_IN").c_str());
    unlink(("/tmp/" + name + "_OUT").c_str());
}

// The children of a message document, in order, as name/value pairs.
Fields fieldsOf(const std::string& xml) {
    // An unparsable text yields an empty list, so any comparison with an expected Fields list
    // fails.
    Fields fields;
    XMLParser parser;
    if (!parser.initWithXMLString(xml)) return fields;
    unsigned count = 0;
    TVNodeList list = parser.getNodeListForXQuery("/message/*", &count);
    for (unsigned i = 0; i < count; ++i) {
        // Entries are appended child by child in index order, so comparing whole Fields lists also
        // checks the order of the children.
        for (const auto& entry : parser.getMapOfNode(parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i))))
            fields.push_back(entry);
    }
    return fields;
}

// Values go in verbatim, with no escaping, so test values must not contain markup characters.
std::string message(const Fields& fields) {
    std::string xml = "<message>";
    for (const auto& f : fields) xml += "<" + f.first + ">" + f.second + "</" + f.first + ">";
    return xml + "</message>";
}

// The desktop application's end of the pipe pair.
class Peer {
public:
    explicit Peer(const std::string& name) : name_(name) {}
    ~Peer() { close(); }

    // Opens its end (waits for the channel to open its own).
    int open() { return CommunicationBridge::initCommBridge(&bridge_, 1, name_, true, 20000, nullptr, nullptr); }
    // The tests call this directly so the channel sees its peer leave. The destructor calls it
    // again.
    void close() { CommunicationBridge::closeBridge(&bridge_); }

    // Bytes written and not yet read by the other end.
    int unread() {
        // FIONREAD on outFd counts the bytes still queued in the pipe this peer writes. It gives
        // -1 when the ioctl fails, and 0 once the channel has drained everything.
        int bytes = 0;
        return ioctl(bridge_.outFd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

    // dataLength counts the text plus one, for the terminating NUL. The result is true only when
    // WritePacket returns 0.
    bool send(const std::string& text) {
        CBPacket p;
        p.type = 10;
        p.data = text;
        p.dataLength = static_cast<int32_t>(text.size() + 1);
        return CommunicationBridge::WritePacket(&bridge_, p) == 0;
    }

    // The next packet's text within 60 s (which only a packet that never
    // comes uses up); "" when none came.
    std::string receive(int timeoutMs = 60000) {
        // Polls every 2 ms. A result of 0 is a packet, a negative result ends the wait with "",
        // and anything else keeps polling. The tests expect the channel closing its end to arrive
        // here as a packet whose text is the bridge's closed-pipe notice.
        for (int waited = 0; waited < timeoutMs; waited += 2) {
            CBPacket p;
            int rc = CommunicationBridge::ReadPacket(&bridge_, p);
            if (rc == 0) return p.data;
            if (rc < 0) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return "";
    }

private:
    std::string name_;
    CommBridgeImpl bridge_;
};

// Stands in for the bootstrapper core. The channel writes into the session this object owns. Every
// call to reportPendingErrorToEts claims an event was pending, so retryEvents counts exactly those
// calls.
class Workflow : public IPCWorkflowHooks {
public:
    JRXSessionProxy* getSessionProxy() override { return &session; }
    bool reportPendingErrorToEts() override {
        ++retryEvents;
        return true;
    }
    JRXSessionProxy session;
    std::atomic<int> retryEvents{0};
};

class IPCWrapperTest : public ::testing::Test {
protected:
    // The temporary folder lives under /tmp, and an empty path stops the test. application.xml is
    // a regular file of the current user, which is the kind of file a start request is expected to
    // have accepted.
    void SetUp() override {
        EtsReporter::getInstance();
        dir = testsupport::TempFolder::make("jrx-ipc", "/tmp");
        ASSERT_FALSE(dir.empty());
        name = uniquePipeName();
        wrapper.setWorkflow(&workflow);
        wrapper.setPipeName(name);
        appXml = dir + "/application.xml";
        std::ofstream(appXml) << "<applications/>";
    }
    // The stop comes first because a reader still blocked in readPackets returns only after it.
    // Waiting on the future without it could hang TearDown.
    void TearDown() override {
        wrapper.requestStop();
        if (reader.valid()) reader.wait();
        removePipes(name);
        removePipes(name + "-moved");
        testsupport::TempFolder::remove(dir);
    }

    std::string startMessage(const std::string& path, const std::string& user, const std::string& password) {
        return message({{"name", "START_SLD_UPDATE"},
                        {"applicationXmlPath", path},
                        {"proxyUserName", user},
                        {"proxyUserPassword", password}});
    }

    // Opens the channel with the peer answering `answer` to JRX_STARTED.
    bool openWith(Peer& peer, const std::string& answer) {
        // initChannel blocks until the peer opens its end and answers, so it runs on its own
        // thread while this thread plays the peer. An empty answer sends nothing, which lets the
        // channel's 5 s wait run out.
        std::future<bool> opened = std::async(std::launch::async, [this] { return wrapper.initChannel(); });
        EXPECT_EQ(peer.open(), 0);
        EXPECT_EQ(fieldsOf(peer.receive()), (Fields{{"name", "JRX_STARTED"}}));
        if (!answer.empty()) peer.send(answer);
        return opened.get();
    }

    // TearDown stops and waits on this future, so a test may leave the reader running.
    void startReader() {
        reader = std::async(std::launch::async, [this] { return wrapper.readPackets(); });
    }

    template <typename Condition>
    bool eventually(Condition condition) {
        // Up to 30000 polls, 2 ms apart. A condition that already holds returns at once.
        for (int i = 0; i < 30000; ++i) {  // 60 s: only an event that never comes waits that long
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::string dir, name, appXml;
    Workflow workflow;
    IPCWrapper wrapper;
    std::future<bool> reader;
};

TEST_F(IPCWrapperTest, HandshakeThenMessagesInTheirOrder) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "alice", "s3cret")));
    EXPECT_EQ(workflow.session.applicationXmlPath, appXml);
    EXPECT_EQ(workflow.session.proxyUserName.get(), "alice");
    EXPECT_EQ(workflow.session.proxyPassword.get(), "s3cret");

    // The pipes are private FIFOs: this side reads _OUT and writes _IN.
    struct stat st;
    // lstat rather than stat, so a symbolic link in place of the pipe would not pass as a FIFO.
    // The mask 077 requires that no group or other permission bits are set.
    ASSERT_EQ(lstat(("/tmp/" + name + "_IN").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    std::string none;
    // The peer has sent nothing since its answer, so a 50 ms sync read finds no packet.
    EXPECT_FALSE(wrapper.readPacketDuringSync(none, 50));

    // The percent is cut, not rounded: 99.9 becomes "99". The last child's name starts with a
    // capital I, unlike the parameter.
    EXPECT_TRUE(wrapper.sendProgress(99.9f, "false", "true", "false"));
    EXPECT_EQ(fieldsOf(peer.receive()), (Fields{{"name", "PROGRESS"},
                                                {"percent", "99"},
                                                {"isComplete", "false"},
                                                {"isCancelEnabled", "true"},
                                                {"IpcPackageUpdateStarted", "false"}}));
    EXPECT_TRUE(wrapper.sendProgress(100.0f, "true", "false", "false"));
    // Index 1 is the percent child, right after name. 100.0 gives "100".
    EXPECT_EQ(fieldsOf(peer.receive())[1], (std::pair<std::string, std::string>{"percent", "100"}));
    // The int and bool arguments come out as decimal text and "true"/"false". An empty errorType
    // still produces an empty element.
    EXPECT_TRUE(wrapper.sendError("", 212, 0, true));
    EXPECT_EQ(fieldsOf(peer.receive()), (Fields{{"name", "ERROR"},
                                                {"errorType", ""},
                                                {"errorCode", "212"},
                                                {"errorSubCode", "0"},
                                                {"isRecoverable", "true"}}));
    EXPECT_TRUE(wrapper.sendQuit());
    const std::string quit = peer.receive();
    EXPECT_EQ(fieldsOf(quit), (Fields{{"name", "QUIT"}}));
    EXPECT_NE(quit.find("<message>"), std::string::npos) << quit;
}

TEST_F(IPCWrapperTest, FirstAnswerMustBeTheStartRequest) {
    struct Case {
        const char* what;
        std::string answer;
    } cases[] = {
        {"a user action first", message({{"name", "USER_ACTION"}, {"action_type", "RETRY"}})},
        {"not XML", "hello"},
        {"no name", message({{"applicationXmlPath", "/tmp/x"}})},
        {"the terminate text", "Terminate channel"},
    };
    // Each case needs a fresh pair because a refused answer closes the channel. Even the peer's
    // terminate text is refused as a first answer.
    for (const Case& c : cases) {
        name = uniquePipeName();
        wrapper.setPipeName(name);
        Peer peer(name);
        EXPECT_FALSE(openWith(peer, c.answer)) << c.what;
        // The channel was closed: the peer sees its end go.
        EXPECT_EQ(peer.receive(), "Pipe is closed on other end or is invalid") << c.what;
        peer.close();
        removePipes(name);
    }
}

// No test clock is set here, so the 5 s limit runs on real time. The elapsed time must therefore
// be at least 5000 ms.
TEST_F(IPCWrapperTest, NoStartRequestWithinFiveSeconds) {
    Peer peer(name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(openWith(peer, ""));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(peer.receive(), "Pipe is closed on other end or is invalid");
}

TEST_F(IPCWrapperTest, PipeNamesThatCannotBePathsAreRefused) {
    TestClock clock;
    wrapper.setClock(&clock);
    // Each of these names is refused before any file is made. The lstat below proves "../etc/x"
    // never became a path under /etc.
    for (const char* bad : {"", "../etc/x", "a/b", "with space"}) {
        wrapper.setPipeName(bad);
        EXPECT_FALSE(wrapper.initChannel()) << bad;
    }
    struct stat st;
    EXPECT_NE(lstat("/etc/x_IN", &st), 0);
}

TEST_F(IPCWrapperTest, StartRequestFields) {
    const std::string link = dir + "/link.xml";
    ASSERT_EQ(symlink(appXml.c_str(), link.c_str()), 0);
    const std::string foreign = dir + "/foreign.xml";
    std::ofstream(foreign) << "<applications/>";
    // The ownership change is expected to work only as root; otherwise chown must return -1.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), geteuid() == 0 ? 0 : -1);
    struct Case {
        const char* what;
        std::string text;
        std::string path;  // expected afterwards
        std::string user, password;
    } cases[] = {
        {"all fields", startMessage(appXml, "bob", "pw"), appXml, "bob", "pw"},
        {"no path empties it", message({{"name", "START_SLD_UPDATE"}}), "", "old-user", "old-pw"},
        {"password without user keeps the credentials",
         message({{"name", "START_SLD_UPDATE"}, {"applicationXmlPath", appXml}, {"proxyUserPassword", "x"}}), appXml,
         "old-user", "old-pw"},
        {"user with empty password", startMessage(appXml, "carol", ""), appXml, "carol", ""},
        {"a link is not used", startMessage(link, "", ""), "", "old-user", "old-pw"},
        {"a folder is not used", startMessage(dir, "", ""), "", "old-user", "old-pw"},
        {"a missing file is not used", startMessage(dir + "/none.xml", "", ""), "", "old-user", "old-pw"},
    };
    // Every case starts from a command-line path and old credentials. This shows which fields a
    // request replaces, and that a rejected path clears the value rather than keeping it. Every
    // case is still accepted.
    for (const Case& c : cases) {
        workflow.session.applicationXmlPath = "/from/command/line.xml";
        workflow.session.proxyUserName.set("old-user");
        workflow.session.proxyPassword.set("old-pw");
        EXPECT_TRUE(wrapper.validateStartUpdateMessage(c.text)) << c.what;
        EXPECT_EQ(workflow.session.applicationXmlPath, c.path) << c.what;
        EXPECT_EQ(workflow.session.proxyUserName.get(), c.user) << c.what;
        EXPECT_EQ(workflow.session.proxyPassword.get(), c.password) << c.what;
    }
    // Only root can own files of another user, so the ownership rules are checked only then.
    if (geteuid() == 0) {
        EXPECT_TRUE(wrapper.validateStartUpdateMessage(startMessage(foreign, "", "")));
        EXPECT_EQ(workflow.session.applicationXmlPath, "") << "a file of another user is not used";
        // With another console user, root's own files are not read for them;
        // their own file is.
        struct NoSeatSession : platform::LoginSessions {
            bool activeUser(const std::string&, uid_t&) const override { return false; }
        } noSession;
        platform::Users::useLoginSessions(&noSession);
        platform::Settings::useValues({{"users.console_user", "nobody"}});
        EXPECT_TRUE(wrapper.validateStartUpdateMessage(startMessage(appXml, "", "")));
        EXPECT_EQ(workflow.session.applicationXmlPath, "") << "a file of root is not used";
        EXPECT_TRUE(wrapper.validateStartUpdateMessage(startMessage(foreign, "", "")));
        EXPECT_EQ(workflow.session.applicationXmlPath, foreign);
        platform::Settings::useValues({});
        platform::Users::useLoginSessions(nullptr);
    }
    // A message with another name is refused, and so is an unclosed start document.
    EXPECT_FALSE(wrapper.validateStartUpdateMessage(message({{"name", "USER_ACTION"}})));
    EXPECT_FALSE(wrapper.validateStartUpdateMessage("<message><name>START_SLD_UPDATE</name>"));
}

TEST_F(IPCWrapperTest, UserActionsSetTheDecision) {
    // Going by the cases, any USER_ACTION except CANCEL gives Continue. Only the exact text
    // "RETRY" asks for the pending retry event, so "retry" continues with no event. Credentials
    // are replaced only when a user name comes, even with an empty password. Other message names
    // change nothing.
    struct Case {
        const char* what;
        Fields fields;
        int decision;
        int retryEvents;
        std::string user, password;
    } cases[] = {
        {"retry", {{"name", "USER_ACTION"}, {"action_type", "RETRY"}}, UserDecision::Continue, 1, "u0", "p0"},
        {"retry in lower case",
         {{"name", "USER_ACTION"}, {"action_type", "retry"}},
         UserDecision::Continue,
         0,
         "u0",
         "p0"},
        {"no action", {{"name", "USER_ACTION"}}, UserDecision::Continue, 0, "u0", "p0"},
        {"cancel with credentials",
         {{"name", "USER_ACTION"}, {"action_type", "CANCEL"}, {"proxyUserName", "dave"}, {"proxyUserPassword", "pw"}},
         UserDecision::Quit,
         0,
         "dave",
         "pw"},
        {"retry with credentials",
         {{"name", "USER_ACTION"}, {"action_type", "RETRY"}, {"proxyUserName", "erin"}, {"proxyUserPassword", ""}},
         UserDecision::Continue,
         1,
         "erin",
         ""},
        {"another message", {{"name", "SOMETHING"}, {"action_type", "CANCEL"}}, UserDecision::Pending, 0, "u0", "p0"},
        {"a start request",
         {{"name", "START_SLD_UPDATE"}, {"proxyUserName", "x"}},
         UserDecision::Pending,
         0,
         "u0",
         "p0"},
    };
    // Decision, credentials and the event count are reset per case, so each case is checked on its
    // own.
    for (const Case& c : cases) {
        workflow.session.userDecision = UserDecision::Pending;
        workflow.session.proxyUserName.set("u0");
        workflow.session.proxyPassword.set("p0");
        workflow.retryEvents = 0;
        CBPacket packet;
        packet.data = message(c.fields);
        EXPECT_TRUE(wrapper.handleMessage(packet)) << c.what;
        EXPECT_EQ(workflow.session.userDecision.load(), c.decision) << c.what;
        EXPECT_EQ(workflow.retryEvents.load(), c.retryEvents) << c.what;
        EXPECT_EQ(workflow.session.proxyUserName.get(), c.user) << c.what;
        EXPECT_EQ(workflow.session.proxyPassword.get(), c.password) << c.what;
    }
    CBPacket junk;
    junk.data = "not a message";
    EXPECT_TRUE(wrapper.handleMessage(junk));
    EXPECT_EQ(workflow.session.userDecision.load(), UserDecision::Pending);
}

TEST_F(IPCWrapperTest, ReaderHandsDecisionsOverAndEndsOnTerminate) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "", "")));
    startReader();
    workflow.session.userDecision = UserDecision::Pending;
    // After the handshake a second start request is ignored: the path and the empty user name stay
    // as the first request set them.
    peer.send(startMessage("", "mallory", "x"));  // a second start request changes nothing
    peer.send(message({{"name", "USER_ACTION"}, {"action_type", "CANCEL"}}));
    EXPECT_TRUE(eventually([&] { return workflow.session.userDecision == UserDecision::Quit; }));
    EXPECT_EQ(workflow.session.applicationXmlPath, appXml);
    EXPECT_EQ(workflow.session.proxyUserName.get(), "");

    // With no decision pending, the reader ending here has nothing to turn into quit.
    workflow.session.userDecision = UserDecision::None;
    peer.send("Terminate channel");
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(reader.get());
    // The pipes stay open: later messages still reach the peer.
    EXPECT_TRUE(wrapper.sendProgress(50.0f, "false", "false", "true"));
    EXPECT_TRUE(wrapper.sendQuit());
    EXPECT_EQ(fieldsOf(peer.receive())[0].second, "PROGRESS");
    EXPECT_EQ(fieldsOf(peer.receive())[0].second, "QUIT");
}

TEST_F(IPCWrapperTest, PeerGoneWhileADecisionIsPendingCancels) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "", "")));
    startReader();
    // The workflow sets the decision pending before it sends the error.
    workflow.session.userDecision = UserDecision::Pending;
    // The peer reads the ERROR first, then closes. The reader counts that as the peer ending the
    // channel (true) and makes the pending decision quit.
    wrapper.sendError("", 48, 0, false);
    EXPECT_EQ(fieldsOf(peer.receive())[0].second, "ERROR");
    peer.close();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(workflow.session.userDecision.load(), UserDecision::Quit);

    // An error reported after the reader ended cannot be answered either.
    workflow.session.userDecision = UserDecision::Pending;
    // With the reader ended, the write fails, and the pending decision again becomes quit at once.
    EXPECT_FALSE(wrapper.sendError("", 48, 0, false));
    EXPECT_EQ(workflow.session.userDecision.load(), UserDecision::Quit);
}

TEST_F(IPCWrapperTest, AQuickAnswerIsNotLost) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "", "")));
    startReader();
    // The answer is sent as soon as the ERROR arrives, racing the rest of sendError. The decision
    // must still end as Continue.
    std::thread answerer([&] {
        if (fieldsOf(peer.receive())[0].second == "ERROR")
            peer.send(message({{"name", "USER_ACTION"}, {"action_type", "RETRY"}}));
    });
    workflow.session.userDecision = UserDecision::Pending;
    wrapper.sendError("", 42, 0, true);
    answerer.join();
    EXPECT_TRUE(eventually([&] { return workflow.session.userDecision == UserDecision::Continue; }));
    wrapper.requestStop();
    EXPECT_FALSE(reader.get());
    // Stopping is not the peer going away: nothing is cancelled.
    EXPECT_EQ(workflow.session.userDecision.load(), UserDecision::Continue);
}

// A burst of messages is handled without a pause between them: a CANCEL
// behind forty others takes effect at once, not 10 ms per message later.
TEST_F(IPCWrapperTest, QueuedMessagesAreHandledWithoutPausing) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "", "")));
    // Forty RETRYs then a CANCEL. Each RETRY must give one retry event, and the CANCEL must end as
    // quit.
    const int burst = 40;
    for (int i = 0; i < burst; ++i) {
        ASSERT_TRUE(peer.send(message({{"name", "USER_ACTION"}, {"action_type", "RETRY"}})));
    }
    ASSERT_TRUE(peer.send(message({{"name", "USER_ACTION"}, {"action_type", "CANCEL"}})));
    // Everything has left the pipe for the channel's queue.
    ASSERT_TRUE(eventually([&] { return peer.unread() == 0; }));
    // Time moves only when the reader waits, which it may do only on an
    // empty queue.
    TestClock manual(false);
    // Sleepers are counted and the clock is moved by hand, so every pause the reader takes is
    // visible to the test.
    wrapper.setClock(&manual);
    startReader();
    int pauses = 0;
    const bool cancelled = eventually([&] {
        if (workflow.session.userDecision == UserDecision::Quit) return true;
        // A sleeper means the reader is in a pause. Each one is released by one 10 ms step and
        // counted. With an empty queue only at the start and end, no more than two pauses are
        // expected.
        if (manual.sleepers() > 0) {
            manual.advanceMs(10);
            ++pauses;
        }
        return false;
    });
    wrapper.requestStop();
    EXPECT_FALSE(reader.get());
    wrapper.setClock(nullptr);
    ASSERT_TRUE(cancelled);
    // All forty RETRYs were dispatched before the CANCEL set quit.
    EXPECT_EQ(workflow.retryEvents.load(), burst);
    EXPECT_LE(pauses, 2) << "the reader paused between queued messages";
}

// A stop closes the channel from this side, so the reader returns false and the peer sees the
// closed-pipe notice. Later writes fail.
TEST_F(IPCWrapperTest, StopFlagEndsTheReader) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "", "")));
    startReader();
    wrapper.requestStop();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(reader.get());
    EXPECT_EQ(peer.receive(), "Pipe is closed on other end or is invalid");
    EXPECT_FALSE(wrapper.sendQuit());
}

TEST_F(IPCWrapperTest, ReinitMovesTheChannelWithoutLosingMessages) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "", "")));
    startReader();
    const std::string moved = name + "-moved";
    // "../evil" is not a valid pipe name, so it changes nothing. Only the second REINIT moves the
    // channel.
    peer.send(message({{"name", "REINIT"}, {"pipeName", "../evil"}}));  // ignored: not a pipe name
    peer.send(message({{"name", "REINIT"}, {"pipeName", moved}}));
    EXPECT_TRUE(eventually([&] { return wrapper.isReinitRequested(); }));
    EXPECT_EQ(peer.receive(), "Pipe is closed on other end or is invalid");
    EXPECT_EQ(wrapper.getPipeName(), moved);
    // A message sent while the channel moves waits for the new pair.
    std::future<bool> progress =
        std::async(std::launch::async, [&] { return wrapper.sendProgress(7.0f, "false", "true", "false"); });
    // The progress call was started before the new peer exists. It can only succeed once this open
    // completes.
    Peer second(moved);
    ASSERT_EQ(second.open(), 0);
    EXPECT_TRUE(progress.get());
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) names.push_back(fieldsOf(second.receive())[0].second);
    // The announcement on the new pair and the waiting progress message may arrive in either
    // order, so they are compared sorted.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"JRX_STARTED", "PROGRESS"}));
    EXPECT_FALSE(wrapper.isReinitRequested());

    workflow.session.userDecision = UserDecision::Pending;
    second.send(message({{"name", "USER_ACTION"}, {"action_type", "CANCEL"}}));
    EXPECT_TRUE(eventually([&] { return workflow.session.userDecision == UserDecision::Quit; }));
    wrapper.requestStop();
    EXPECT_FALSE(reader.get());
}

TEST_F(IPCWrapperTest, StopEndsAMoveWhoseNewPeerNeverComes) {
    Peer peer(name);
    ASSERT_TRUE(openWith(peer, startMessage(appXml, "", "")));
    startReader();
    peer.send(message({{"name", "REINIT"}, {"pipeName", name + "-moved"}}));
    EXPECT_TRUE(eventually([&] { return wrapper.isReinitRequested(); }));
    std::future<bool> progress =
        std::async(std::launch::async, [&] { return wrapper.sendProgress(9.0f, "false", "true", "false"); });
    // The writer is still waiting 200 ms after the move began, because no peer opens the new pair.
    // The stop then ends both the reader and the writer with false.
    EXPECT_EQ(progress.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    wrapper.requestStop();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(reader.get());
    EXPECT_FALSE(progress.get());
}

TEST(IPCWrapperLog, PasswordsNeverReachTheLog) {
    const std::string start =
        "<message><name>START_SLD_UPDATE</name><applicationXmlPath>/a</applicationXmlPath>"
        "<proxyUserName>u</proxyUserName><proxyUserPassword>hunter2</proxyUserPassword></message>";
    const std::string logged = IPCWrapper::textForLog(start);
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    EXPECT_NE(logged.find("START_SLD_UPDATE"), std::string::npos) << logged;
    EXPECT_NE(logged.find("<proxyUserName>u</proxyUserName>"), std::string::npos) << logged;
    // Even a cut-off document whose password element is never closed must not leak the password.
    EXPECT_EQ(IPCWrapper::textForLog("<message><proxyUserPassword>hunter2").find("hunter2"), std::string::npos);
    // A password element nested deeper, with a capital P, is masked too. A message with no
    // password field is logged unchanged.
    EXPECT_EQ(IPCWrapper::textForLog("<message><x><Password>hunter2</Password></x></message>").find("hunter2"),
              std::string::npos);
    EXPECT_EQ(IPCWrapper::textForLog("<message><name>QUIT</name></message>"), "<message><name>QUIT</name></message>");
}

TEST(IPCWrapperInstance, OneInstancePerProcess) {
    std::vector<std::future<IPCWrapper*>> callers;
    for (int i = 0; i < 4; ++i)
        callers.push_back(std::async(std::launch::async, [] { return &IPCWrapper::getInstance(); }));
    // The four threads above and this one must all receive the same address.
    IPCWrapper* first = &IPCWrapper::getInstance();
    for (auto& c : callers) EXPECT_EQ(c.get(), first);
}

}  // namespace
