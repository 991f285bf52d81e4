/*
 * Runs the installer's side of a pipe channel with the desktop application. initChannel opens the
 * bridge, sends JRX_STARTED and waits for START_SLD_UPDATE, whose XML path and proxy credentials
 * go into the session. readPackets then loops on the reader thread: it follows REINIT to a new
 * pipe name and turns USER_ACTION into the session's user decision. Senders build small message
 * documents and write them under channelMutex, waiting while reopenChannel swaps the bridge.
 * requestStop wakes every wait, and a reader that ends turns a pending decision into Quit.
 */
#include "bridge/IPCWrapper.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/session/JRXSessionProxy.h"
#include "telemetry/EtsReporter.h"
#include "util/CommBridgeImpl.h"
#include "util/CommunicationBridge.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

namespace {

const char* const kTag = "IPCWrapper";
const char* const kTerminateText = "Terminate channel";
const char* const kPipeClosedText = "Pipe is closed on other end or is invalid";
const char* const kMasked = "********";
// The side of the pipe pair the bootstrapper holds: it reads "<name>_OUT"
// and writes "<name>_IN".
const int kChannelContext = 3;

// Case-insensitive, so "proxyUserPassword" or "PASSWORD" both match.
bool containsPasswordWord(const std::string& text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("password") != std::string::npos;
}

// A field of a message; a missing element reads as empty.
std::string field(XMLParser& parser, const char* name) {
    std::string value;
    if (!parser.stringValueForXQuery(std::string("/message/") + name, value)) value.clear();
    return value;
}

// A message document built from "<message/>" with its children in order.
std::string buildMessage(const char* name, std::initializer_list<std::pair<const char*, std::string>> children) {
    XMLParser parser;
    std::string xml;
    TVNode root = nullptr;
    if (parser.initWithXMLString("<message/>") && parser.getRootNode(&root)) {
        parser.addChildToNode("name", name, root);
        for (const auto& child : children) parser.addChildToNode(child.first, child.second, root);
    }
    parser.getXMLString(xml);
    return xml;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

IPCWrapper& IPCWrapper::getInstance() {
    // Never destroyed: other threads may still use it while the process ends.
    static IPCWrapper* instance = new IPCWrapper();
    return *instance;
}

IPCWrapper::IPCWrapper() : logger(new quil::Logger("JRX", "", "SLD", "JRX", "IPCWrapper")) {}

IPCWrapper::~IPCWrapper() {
    requestStop();
    closeChannel();
}

void IPCWrapper::setWorkflow(IPCWorkflowHooks* workflow) {
    hooks = workflow;
}

void IPCWrapper::setClock(Clock* c) {
    // A null clock restores the real one, so `clock` is never null for pause and for the bridges.
    clock = c ? c : &Clock::real();
}

void IPCWrapper::setPeerUser(uid_t uid) {
    peerUid = uid;
}

void IPCWrapper::setPipeName(const std::string& name) {
    std::lock_guard<std::mutex> lock(channelMutex);
    pipeName = name;
}

std::string IPCWrapper::getPipeName() const {
    std::lock_guard<std::mutex> lock(channelMutex);
    return pipeName;
}

// Null while no workflow is set; every caller returns early in that case.
JRXSessionProxy* IPCWrapper::session() {
    IPCWorkflowHooks* h = hooks.load();
    return h ? h->getSessionProxy() : nullptr;
}

void IPCWrapper::pause(unsigned ms) {
    // The wait is on stopWakeup, so requestStop cuts any pause short.
    clock->waitMs(stopWakeup, ms);
}

// ---------------------------------------------------------------------------
// Opening and closing

int IPCWrapper::openBridge(std::unique_ptr<CommBridgeImpl>& out, const std::string& name) {
    // Publishes the pair being opened under the lock, so requestStop can wake it while it waits up
    // to kPeerWaitMs for the peer. The stop flag is checked before publishing and again after the
    // open, so a stop that arrives during the open closes the fresh pair and returns -1 instead of
    // installing it.
    std::unique_ptr<CommBridgeImpl> fresh(new CommBridgeImpl());
    fresh->setClock(clock);
    // uid_t(-1) means no peer user was set; the bridge's own setting is then left alone.
    if (peerUid != static_cast<uid_t>(-1)) fresh->setPeerUser(peerUid);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        if (stopRequested) return -1;
        opening = fresh.get();
    }
    const int rc =
        CommunicationBridge::initCommBridge(fresh.get(), kChannelContext, name, true, kPeerWaitMs, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        opening = nullptr;
    }
    // An open failure passes its own nonzero code up, and nothing is installed.
    if (rc != 0) return rc;
    if (stopRequested) {
        CommunicationBridge::closeBridge(fresh.get());
        return -1;
    }
    out = std::move(fresh);
    return 0;
}

// The bridge is detached under the lock and closed after the lock is released; a write after this
// finds no bridge and fails with -4.
void IPCWrapper::closeChannel() {
    std::unique_ptr<CommBridgeImpl> old;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        old = std::move(bridge);
    }
    if (old) CommunicationBridge::closeBridge(old.get());
}

// Clears the stop, reader and reinit state first, so the channel can be opened again after a stop.
// Any failure of open, JRX_STARTED or the first message closes what was opened and returns false.
bool IPCWrapper::initChannel() {
    stopRequested = false;
    stopWakeup.reset();
    readerEnded = false;
    reinitRequested = false;
    const std::string name = getPipeName();
    logger->info("Initializing Communication Channel with SLD with pipename: %s",
                 CommunicationBridge::isValidPipeName(name) ? name.c_str() : "(invalid name)");
    std::unique_ptr<CommBridgeImpl> opened;
    if (openBridge(opened, name) != 0) {
        logger->error(kTag, "Problem initializing Communication Channel. Quitting.");
        logger->error(kTag, "CreateIPCChannel failed");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        bridge = std::move(opened);
    }
    if (!sendJrxStarted()) {
        logger->error(kTag, "Could not send IPC packet to SLD");
        closeChannel();
        return false;
    }
    std::string data;
    if (!readPacketDuringSync(data, kStartWaitMs)) {
        logger->error(kTag, "Didnt recieve AUTH message from SLD in %d secs. So closing the channel and quitting",
                      static_cast<int>(kStartWaitMs / 1000));
        closeChannel();
        return false;
    }
    // Only a message named START_SLD_UPDATE passes; anything else closes the channel.
    if (!validateStartUpdateMessage(data)) {
        logger->error(kTag, "Validation of AUTH packet failed");
        closeChannel();
        return false;
    }
    return true;
}

// Removes the bridge and sets `moving` under one lock, so no writer can reach the pipes being
// replaced. `moving` is cleared, and writers are woken, whether or not the new pair opens. On
// failure `bridge` stays null, so writes then fail with -4.
bool IPCWrapper::reopenChannel() {
    std::unique_ptr<CommBridgeImpl> old;
    {
        // From here on writers wait for the new pair instead of writing to
        // the pipes being replaced.
        std::lock_guard<std::mutex> lock(channelMutex);
        moving = true;
        old = std::move(bridge);
    }
    if (old) CommunicationBridge::closeBridge(old.get());
    old.reset();
    std::unique_ptr<CommBridgeImpl> opened;
    const int rc = openBridge(opened, getPipeName());
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        if (rc == 0) bridge = std::move(opened);
        moving = false;
    }
    channelMoved.notify_all();
    if (rc != 0) {
        // A failure after a requested stop is expected and not logged.
        if (!stopRequested) logger->error(kTag, "Could not open the new IPC channel: %d", rc);
        return false;
    }
    // Cleared only once the new pair is live.
    reinitRequested = false;
    // Tells the peer on the new pair that the channel is live again.
    sendJrxStarted();
    return true;
}

void IPCWrapper::requestStop() {
    // The flag is set before any wake-up, so every woken wait already sees the stop.
    stopRequested = true;
    stopWakeup.wake();
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        // A pipe pair being opened stops waiting for its peer.
        if (opening) opening->wakeup->wake();
    }
    // Writers waiting on a move stop waiting, because their predicate also checks stopRequested.
    channelMoved.notify_all();
}

// ---------------------------------------------------------------------------
// Reading

int IPCWrapper::readPacket(CommunicationBridge::CBPacket& packet) {
    CommBridgeImpl* current;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        current = bridge.get();
    }
    // Only the reader replaces the bridge, so it stays valid here.
    if (!current) return -4;
    return CommunicationBridge::ReadPacket(current, packet);
}

bool IPCWrapper::readPacketDuringSync(std::string& data, unsigned timeoutMs) {
    // Polls timeoutMs / kPollMs times. A timeout shorter than kPollMs means no poll at all, and
    // false at once.
    const unsigned polls = timeoutMs / kPollMs;
    for (unsigned i = 0; i < polls; ++i) {
        CommunicationBridge::CBPacket packet;
        const int rc = readPacket(packet);
        if (rc == 0) {
            logger->debug("IPC Packet received with data = %s", textForLog(packet.data).c_str());
            data = packet.data;
            return true;
        }
        // 0 means a packet was read and a negative value is an error; anything else is taken as
        // nothing read yet and polled again after kPollMs.
        if (rc < 0) {
            logger->error(kTag, "ReadPacket during sync returned error : %d", rc);
            return false;
        }
        pause(kPollMs);
    }
    return false;
}

void IPCWrapper::cancelPendingDecision(const char* why) {
    JRXSessionProxy* s = session();
    if (!s) return;
    int expected = UserDecision::Pending;
    // Only Pending turns into Quit; an answer already given is kept, and the log line is written
    // only when the value changed.
    if (s->userDecision.compare_exchange_strong(expected, UserDecision::Quit))
        logger->error(kTag, "%s while the workflow waits for an answer; cancelling", why);
}

// The loop ends on a stop, on a read error, on the peer's end texts, or on a REINIT whose new pair
// cannot be opened. It returns true only when the peer ended the channel.
bool IPCWrapper::readPackets() {
    readerEnded = false;
    bool peerEnded = false;
    for (;;) {
        if (stopRequested) break;
        CommunicationBridge::CBPacket packet;
        const int rc = readPacket(packet);
        if (rc < 0) {
            logger->error(kTag, "Failed to ReadPacket. Error code: %d", rc);
            break;
        }
        // Only an empty queue is waited on: queued packets are taken at once,
        // so that a CANCEL behind a burst is not held up 10 ms per packet.
        if (rc != 0) {
            pause(kPollMs);
            continue;
        }
        // Either text means the peer has ended the channel, so the channel is not closed from this
        // side below.
        if (packet.data == kTerminateText || packet.data == kPipeClosedText) {
            peerEnded = true;
            break;
        }
        XMLParser parser;
        std::string name;
        if (parser.initWithXMLString(packet.data) && parser.stringValueForXQuery("/message/name", name) &&
            name == "REINIT") {
            std::string newName;
            // A REINIT without pipeName reopens the channel under the current name.
            const bool named = parser.stringValueForXQuery("/message/pipeName", newName);
            if (named && !CommunicationBridge::isValidPipeName(newName)) {
                // Only names that can safely become paths are followed.
                logger->error(kTag, "Ignoring a ReInit message with an invalid pipe name");
                continue;
            }
            // Set before the reopen starts; reopenChannel clears it only on success.
            reinitRequested = true;
            if (named) setPipeName(newName);
            logger->info("Received ReInit message with pipename = %s", getPipeName().c_str());
            logger->info("Closing IPC Channel");
            // A failed reopen leaves no bridge, so the closeChannel below has nothing to close.
            if (stopRequested || !reopenChannel()) break;
            continue;
        }
        handleMessage(packet);
    }
    if (!peerEnded) {
        logger->info("Closing IPC Channel");
        closeChannel();
    }
    // Set before the pending decision is looked at; an error sent from now on
    // sees it (sendError), so a decision can never be left waiting.
    readerEnded = true;
    // After a requested stop, a pending decision is left for whoever stopped the channel.
    if (!stopRequested)
        cancelPendingDecision(peerEnded ? "The desktop application ended the channel"
                                        : "The channel to the desktop application closed");
    return peerEnded;
}

// Returns true in every case. Texts that do not parse, and messages with any other name, are
// ignored. RETRY gives Continue after the pending error is reported, CANCEL gives Quit, and any
// other action gives Continue.
bool IPCWrapper::handleMessage(const CommunicationBridge::CBPacket& packet) {
    XMLParser parser;
    std::string name;
    if (!parser.initWithXMLString(packet.data) || !parser.stringValueForXQuery("/message/name", name)) return true;
    if (name != "USER_ACTION") return true;
    const std::string action = field(parser, "action_type");
    int decision = UserDecision::Continue;
    bool retry = false;
    if (action == "RETRY") {
        logger->info("Message for Download Retry recieved from SLD");
        retry = true;
    } else if (action == "CANCEL") {
        logger->info("Message for Download Cancel recieved from SLD");
        decision = UserDecision::Quit;
    }
    if (retry) {
        IPCWorkflowHooks* h = hooks.load();
        // The pending error is reported before the decision that releases the workflow is written.
        if (h) h->reportPendingErrorToEts();
    }
    const std::string user = field(parser, "proxyUserName");
    const std::string password = field(parser, "proxyUserPassword");
    JRXSessionProxy* s = session();
    if (!s) return true;
    // An empty user name leaves the stored credentials as they were; with a user name the password
    // is stored even when empty.
    if (!user.empty()) {
        // The credentials go in before the decision that announces them.
        s->proxyUserName.set(user);
        s->proxyPassword.set(password);
        EtsReporter::getInstance()->setProxyCredentials(user, password);
        logger->info("Proxy credencials recieved from SLD");
    }
    // Written even when no credentials came, so any USER_ACTION answers a pending decision.
    s->userDecision = decision;
    return true;
}

// Only the name check can fail. With no session the message still passes. A path that
// openApplicationXml refuses is cleared, so applicationXmlPath ends up empty.
bool IPCWrapper::validateStartUpdateMessage(const std::string& text) {
    XMLParser parser;
    std::string name;
    if (!parser.initWithXMLString(text) || !parser.stringValueForXQuery("/message/name", name) ||
        name != "START_SLD_UPDATE")
        return false;
    std::string path = field(parser, "applicationXmlPath");
    const std::string user = field(parser, "proxyUserName");
    const std::string password = field(parser, "proxyUserPassword");
    JRXSessionProxy* s = session();
    if (!s) return true;
    if (!path.empty()) {
        // Read by root: only a plain file of the console user is taken. It is
        // checked again, through the one descriptor it is parsed from, when it
        // is read.
        std::string why;
        const int fd = s->openApplicationXml(path, &why);
        if (fd < 0) {
            logger->warn(kTag, "The application XML named by SLD is not used: %s", why.c_str());
            path.clear();
        } else {
            ::close(fd);
        }
    }
    // Overwritten even when empty, which drops any earlier path.
    s->applicationXmlPath = path;
    if (!user.empty()) {
        s->proxyUserName.set(user);
        s->proxyPassword.set(password);
        EtsReporter::getInstance()->setProxyCredentials(user, password);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sending

bool IPCWrapper::writePacket(const std::string& xml) {
    logger->info("IPCWrapper::writePacket with data: %s", textForLog(xml).c_str());
    CommunicationBridge::CBPacket packet;
    packet.type = CommunicationBridge::kCBTypeMessage;
    packet.id = CommunicationBridge::kCBIdDefault;
    // The length is the text's size plus one: a 20-character document gives 21.
    packet.dataLength = static_cast<int32_t>(xml.size() + 1);
    packet.data = xml;
    int rc;
    {
        std::unique_lock<std::mutex> lock(channelMutex);
        // Waits while the bridge is being replaced, unless a stop was requested. The write then
        // happens under the lock, so a reopen cannot swap the bridge in the middle of it.
        channelMoved.wait(lock, [this] { return !moving || stopRequested.load(); });
        rc = bridge ? CommunicationBridge::WritePacket(bridge.get(), packet) : -4;
    }
    if (rc < 0) {
        logger->error(kTag, "Error sending IPC packet to SLD: %d", rc);
        return false;
    }
    return true;
}

bool IPCWrapper::sendJrxStarted() {
    return writePacket(buildMessage("JRX_STARTED", {}));
}

bool IPCWrapper::sendProgress(float percent, const std::string& isComplete, const std::string& isCancelEnabled,
                              const std::string& ipcPackageUpdateStarted) {
    char number[32];
    // The percentage is cut toward zero: 99.9 is sent as "99".
    std::snprintf(number, sizeof number, "%d", static_cast<int>(percent));
    return writePacket(buildMessage("PROGRESS", {{"percent", number},
                                                 {"isComplete", isComplete},
                                                 {"isCancelEnabled", isCancelEnabled},
                                                 {"IpcPackageUpdateStarted", ipcPackageUpdateStarted}}));
}

bool IPCWrapper::sendErrorPacket(const std::string& errorType, const std::string& errorCode,
                                 const std::string& errorSubCode, const std::string& isRecoverable) {
    const std::string xml = buildMessage("ERROR", {{"errorType", errorType},
                                                   {"errorCode", errorCode},
                                                   {"errorSubCode", errorSubCode},
                                                   {"isRecoverable", isRecoverable}});
    const bool sent = writePacket(xml);
    if (sent) logger->info("Sent IPC packet to SLD with data: %s", xml.c_str());
    // An error whose answer can no longer come (the reader has ended) must
    // not leave the workflow waiting.
    if (readerEnded && !stopRequested) cancelPendingDecision("The desktop application no longer answers");
    return sent;
}

bool IPCWrapper::sendError(const std::string& errorType, int errorCode, int errorSubCode, bool isRecoverable) {
    char code[16], subCode[16];
    std::snprintf(code, sizeof code, "%d", errorCode);
    std::snprintf(subCode, sizeof subCode, "%d", errorSubCode);
    // sendError("x", 206, 0, true) sends the code "206", the sub-code "0" and "true".
    return sendErrorPacket(errorType, code, subCode, boolText(isRecoverable));
}

bool IPCWrapper::sendQuit() {
    const std::string xml = buildMessage("QUIT", {});
    const bool sent = writePacket(xml);
    if (sent) logger->info("Sent IPC packet to quit SLD with data: %s", xml.c_str());
    return sent;
}

// ---------------------------------------------------------------------------
// Logging

std::string IPCWrapper::textForLog(const std::string& text) {
    // Text without the word "password" in any case is returned unchanged. Otherwise the message is
    // rebuilt from its children, and every entry of a child whose XML mentions the word is
    // replaced by the mask.
    if (!containsPasswordWord(text)) return text;
    XMLParser parser;
    unsigned count = 0;
    TVNodeList children = nullptr;
    if (parser.initWithXMLString(text)) children = parser.getNodeListForXQuery("/message/*", &count);
    // When the text does not parse, or no child list is found, nothing from the message reaches
    // the log.
    if (!children) return "(message withheld from the log: it may hold a password)";
    std::string out = "<message>";
    for (unsigned i = 0; i < count; ++i) {
        TVNode node = parser.getNodeAtIndexFromNodeList(children, static_cast<int>(i));
        std::string xml;
        parser.getNodeXMLStringOfNode(node, xml);
        for (const auto& entry : parser.getMapOfNode(node)) {
            const bool secret = containsPasswordWord(xml);
            out += "<" + entry.first + ">" + (secret ? std::string(kMasked) : entry.second) + "</" + entry.first + ">";
        }
    }
    return out + "</message>";
}
