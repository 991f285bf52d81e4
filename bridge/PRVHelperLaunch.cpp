/*
 * Starts the privileged helper program and runs its pipe handshake. launchPRVHelper finds the
 * helper's path, has TrustedFile check it, and starts the checked path with administrator rights
 * and a fresh GUID pipe name. performHelperHandshake then opens the session's bridge, waits for a
 * SYNC message, sends an AUTH message with a time-based token and this process id, and validates
 * the AUTH_RESP. The session, an optional test clock, the launched flag and a stop wakeup are
 * shared through globals. setHelperSession must run before launching; without a session each entry
 * point returns early. Started children are recorded under a mutex and reaped later.
 */
#include "bridge/PRVHelperLaunch.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "bridge/HelperAuthToken.h"
#include "bridge/TrustedFile.h"
#include "core/session/JRXSessionProxy.h"
#include "core/support/PlatformWrappers.h"
#include "core/support/SystemCheck.h"
#include "platform/Elevation.h"
#include "util/Clock.h"
#include "util/CommunicationBridge.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/SpecialFolderId.h"
#include "util/XMLParser.h"

namespace {

// Borrowed, never deleted here. Its commBridge is the helper's channel and is replaced by
// performHelperHandshake.
std::atomic<JRXSessionProxy*> helperSession{nullptr};
std::atomic<Clock*> helperClock{nullptr};
std::atomic<bool> helperLaunched{false};
// stopHelperHandshake wakes it to end readHelperPacket's waits early. resetHelperHandshakeStop
// rearms it.
ClockWakeup stopWakeup;

std::mutex childrenMutex;
// Process ids from executeWithPrivileges. reapHelperProcesses removes them, always holding
// childrenMutex.
std::vector<pid_t> children;  // started helpers not reaped yet

Clock& helperClockNow() {
    Clock* c = helperClock.load();
    // Without an injected clock, waits and token times use the real clock.
    return c ? *c : Clock::real();
}

quil::Logger& logger() {
    static quil::Logger log("JRX", "", "PRVCommon", "", "JRXWorkflowManager");
    return log;
}

CommBridgeImpl* channel() {
    JRXSessionProxy* session = helperSession.load();
    return session ? session->commBridge : nullptr;
}

// Writes one message of the helper's protocol.
int writeMessage(const std::string& text) {
    CommBridgeImpl* bridge = channel();
    // -4 means no session or no bridge to write to.
    if (!bridge) return -4;
    CommunicationBridge::CBPacket packet;
    packet.type = CommunicationBridge::kCBTypeMessage;
    packet.id = CommunicationBridge::kCBIdDefault;
    // The length counts a terminating NUL: "abc" is sent with dataLength 4.
    packet.dataLength = static_cast<int32_t>(text.size() + 1);
    packet.data = text;
    return CommunicationBridge::WritePacket(bridge, packet);
}

// A message: root `msg` with one child per field, in order.
bool buildMessage(const std::vector<std::pair<std::string, std::string>>& fields, std::string& out) {
    out.clear();
    XMLParser parser;
    TVNode root = nullptr;
    // Fields become child elements of a `msg` root, which the validators query as /msg/msgId and
    // so on.
    if (!parser.initWithXMLString("<msg/>") || !parser.getRootNode(&root)) return false;
    for (const auto& field : fields)
        if (!parser.addChildToNode(field.first, field.second, root)) return false;
    if (parser.getXMLString(out)) return true;
    // On any failure out is left empty.
    out.clear();
    return false;
}

}  // namespace

void setHelperSession(JRXSessionProxy* session) {
    helperSession.store(session);
}
void setHelperClock(Clock* c) {
    helperClock.store(c);
}
void stopHelperHandshake() {
    stopWakeup.wake();
}
void resetHelperHandshakeStop() {
    stopWakeup.reset();
}
void resetHelperLaunched() {
    helperLaunched.store(false);
}

unsigned long getCurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

void getUtcDateTimeString(std::string& out) {
    out = HelperAuthToken::utcDateTimeString(helperClockNow().wallTimeMs());
}

void buildAuthToken(std::string& token) {
    HelperAuthToken::tokenAt(helperClockNow().wallTimeMs(), token);
}

bool getPRVHelperPath(std::string& path) {
    path.clear();
    SystemCheck check;
    if (check.isSldcSupported()) {
        FileUtils::getSpecialFolderPath(kSpecialFolderHearthset, path);
        FileUtils::appendPathComponent(path, "ElevationManager");
        FileUtils::appendPathComponent(path, "Tarvo Installer");
    } else {
        FileUtils::getSpecialFolderPath(kSpecialFolderPravikUtilities, path);
        FileUtils::appendPathComponent(path, "SLM");
        FileUtils::appendPathComponent(path, "Utilities");
        FileUtils::appendPathComponent(path, "PRVHelper");
    }
    return true;
}

void reapHelperProcesses(bool wait) {
    std::lock_guard<std::mutex> hold(childrenMutex);
    for (auto it = children.begin(); it != children.end();) {
        platform::Elevation::Outcome outcome;
        // A blocking reap drops the pid even when reap reports failure. A non-blocking one keeps
        // pids that have not finished, so they are tried again later.
        if (platform::Elevation::reap(*it, wait, outcome) || wait) {
            it = children.erase(it);
        } else {
            ++it;
        }
    }
}

bool executeWithPrivileges(const std::string& tool, const std::vector<std::string>& args) {
    // Non-blocking cleanup of earlier helpers before another is started.
    reapHelperProcesses(false);
    pid_t pid = -1;
    std::string error;
    if (!platform::Elevation::start(tool, args, &pid, &error)) {
        logger().warn("", "Could not start %s with administrator rights: %s", tool.c_str(), error.c_str());
        return false;
    }
    // The lock is taken only after the start, so the slow elevated start does not block reaping.
    std::lock_guard<std::mutex> hold(childrenMutex);
    children.push_back(pid);
    return true;
}

bool readHelperPacket(std::string& out, unsigned timeoutMs) {
    CommBridgeImpl* bridge = channel();
    // Polls are counted, not timed end to end. A 5000 ms timeout with a 100 ms poll allows 50
    // reads. A timeout shorter than one poll allows none, so the call fails at once.
    const unsigned polls = timeoutMs / kHelperPollMs;
    for (unsigned i = 0; bridge && i < polls; ++i) {
        CommunicationBridge::CBPacket packet;
        const int result = CommunicationBridge::ReadPacket(bridge, packet);
        // 0 means a packet arrived. A negative result is a channel error that ends waiting. Any
        // other result means nothing yet, and the loop waits one poll interval.
        if (result == 0) {
            out = packet.data;
            return true;
        }
        if (result < 0) {
            logger().warn("", "ReadPacket returned error : %d", result);
            break;
        }
        // The workflow is stopping: nobody waits for the helper any more.
        if (helperClockNow().waitMs(stopWakeup, kHelperPollMs)) break;
    }
    logger().warn("", "time out in reading from pipe");
    return false;
}

bool validateSyncPacket(const std::string& text) {
    XMLParser parser;
    std::string id;
    // Only msgId is checked; other fields of the SYNC message are ignored.
    return parser.initWithXMLString(text) && parser.stringValueForXQuery("/msg/msgId", id) && id == "SYNC";
}

int validateAuthRespPacket(const std::string& text) {
    XMLParser parser;
    std::string id, eStatus, signStatus;
    if (!parser.initWithXMLString(text)) return 1;
    // Unreadable XML or a wrong msgId gives 1. eStatus is checked before signStatus, so "false" in
    // both gives 24, not 73.
    if (!parser.stringValueForXQuery("/msg/msgId", id) || id != "AUTH_RESP") return 1;
    if (!parser.stringValueForXQuery("/msg/eStatus", eStatus)) return 1;
    if (eStatus == "false") return 24;
    if (!parser.stringValueForXQuery("/msg/signStatus", signStatus)) return 1;
    if (signStatus == "false") return 73;
    return 0;
}

void buildAuthMessage(std::string& out, const std::string& token, unsigned long processId) {
    buildMessage({{"msgId", "AUTH"}, {"token", token}, {"pid", std::to_string(processId)}}, out);
}

bool sendAuthPacket() {
    std::string token, text;
    buildAuthToken(token);
    // Without a token no AUTH message is written, and the handshake fails.
    if (token.empty()) return false;
    buildAuthMessage(text, token, getCurrentProcessId());
    if (text.empty()) return true;
    // A packet that was not written (too long, pipe full) fails the send as
    // surely as a broken pipe does.
    return writeMessage(text) == 0;
}

int closeHelperChannel() {
    CommBridgeImpl* bridge = channel();
    // Closes the bridge but keeps the object in the session. The next handshake replaces it
    // because its path is set.
    if (bridge) CommunicationBridge::closeBridge(bridge);
    reapHelperProcesses(false);
    // Always 1, the handshake's generic failure code.
    return 1;
}

int performHelperHandshake(const std::string& pipeName) {
    JRXSessionProxy* session = helperSession.load();
    if (!session || !session->commBridge) {
        logger().warn("", "Problem initializing Communication Channel.");
        return 1;
    }
    // A non-empty path marks a bridge that was initialised before.
    if (!session->commBridge->getPath().empty()) {
        // A channel object that was opened before starts afresh: nothing an
        // earlier attempt left behind (queued packets, a woken wait) may pass
        // for this helper's answers or cut its waits short.
        CommunicationBridge::closeBridge(session->commBridge);
        delete session->commBridge;
        session->commBridge = new CommBridgeImpl();
    }
    CommBridgeImpl* bridge = session->commBridge;
    // The helper runs with administrator rights: its end of the pipes is
    // root's.
    bridge->setPeerUser(0);
    // Opens the pipe named on the helper's command line and waits at most kHelperPipeOpenTimeoutMs
    // for it.
    if (CommunicationBridge::initCommBridge(bridge, 1, pipeName, true, kHelperPipeOpenTimeoutMs, nullptr, nullptr) !=
        0) {
        logger().warn("", "Problem initializing Communication Channel.");
        closeHelperChannel();
        return 1;
    }
    std::string text;
    if (!readHelperPacket(text, kHelperSyncTimeoutMs)) {
        logger().warn("", "Did not receive SYNC pkt.");
        closeHelperChannel();
        return 1;
    }
    if (!validateSyncPacket(text)) {
        logger().warn("", "Validation of SYNC pkt failed!");
        closeHelperChannel();
        return 1;
    }
    if (!sendAuthPacket()) {
        logger().warn("", "Could not send AUTH pkt.");
        closeHelperChannel();
        return 1;
    }
    if (!readHelperPacket(text, kHelperAuthRespTimeoutMs)) {
        logger().warn("", "Did not receive AUTH_RESP pkt");
        closeHelperChannel();
        return 1;
    }
    const int result = validateAuthRespPacket(text);
    if (result != 0) {
        logger().warn("", "Validation of AUTH_RESP pkt failed with error %d", result);
        closeHelperChannel();
        // 24 or 73 from AUTH_RESP validation is returned unchanged to launchPRVHelper's caller.
        // Every other failure here gives 1.
        return result;
    }
    return 0;
}

int launchPRVHelper() {
    // Once launched, later calls do nothing until resetHelperLaunched clears the flag.
    if (helperLaunched.load()) return 0;
    JRXSessionProxy* session = helperSession.load();
    if (!session) return 1;
    // The path is also stored in the session for other users of the session.
    getPRVHelperPath(session->prvHelperPath);
    const std::string path = session->prvHelperPath;
    if (!fileExistsAtPath(path.c_str())) {
        logger().warn("", "PRvHelper does not exists at path %s ", path.c_str());
        // 41 is returned only when no file exists at the helper path.
        return 41;
    }
    logger().info("PRV Helper Path is %s", path.c_str());
    // The helper runs with administrator rights and is started by its path:
    // only a file signed by the maker, in folders that nobody but root (or
    // this user) can change, is started, by the path that was checked.
    TrustedFile file;
    std::string why;
    if (file.openProgram(path, &why) != TrustedFile::kTrusted) {
        logger().warn("", "PRVHelper at %s is not trusted: %s", path.c_str(), why.c_str());
        return 73;
    }
    // Taken before closing, so the program started is the path TrustedFile checked.
    const std::string checked = file.checkedPath();
    file.close();
    std::string pipeName;
    // A fresh pipe name for each launch, passed to the helper and then used for the handshake.
    createGuidString(pipeName);
    if (!executeWithPrivileges(checked, {"--pipename=" + pipeName})) {
        logger().warn("", "Failed to execute the PRVHelper process!");
        return 24;
    }
    const int result = performHelperHandshake(pipeName);
    if (result != 0) {
        logger().warn("", "Handshake with PRVHelper failed");
        return result;
    }
    // Both flags are set only after a full handshake, so a failed launch is tried again on the
    // next call.
    helperLaunched.store(true);
    session->helperConnected = true;
    return 0;
}

void sendReinitToHelper() {
    JRXSessionProxy* session = helperSession.load();
    if (!session) return;
    // Reuses the session's known helper pipe name if there is one, otherwise a new GUID. Either
    // way helperBridgeName records the name sent.
    if (!session->prvHelperPipeName.empty()) {
        session->helperBridgeName = session->prvHelperPipeName;
    } else {
        std::string guid;
        createGuidString(guid);
        session->helperBridgeName = guid;
    }
    std::string text;
    // If the message cannot be built, nothing is written.
    if (buildMessage({{"msgId", "REINIT"}, {"pipeName", session->helperBridgeName}}, text)) writeMessage(text);
}
