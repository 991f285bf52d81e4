// IPCWrapper: the message channel to the desktop application in update mode.
// The desktop application starts the bootstrapper with the name of a pipe
// pair; the channel opens it (this side reads "/tmp/<name>_OUT" and writes
// "/tmp/<name>_IN"), announces itself with JRX_STARTED, accepts only
// START_SLD_UPDATE as the first answer (within 5 s), then carries PROGRESS,
// ERROR and QUIT out while the IPC thread reads USER_ACTION and REINIT and
// hands the user's decision and proxy credentials to the workflow through
// the session record. Every message is one small XML document whose root is
// <message> and whose first child is <name>.
//
// Threads: the main thread (set-up, progress and error reports), the install
// thread (install results and progress) and the IPC thread (readPackets) use
// one instance at once. Writers are serialised, so packets never interleave;
// while a REINIT moves the channel to a new pipe pair, writers wait until the
// new pair is open (or the stop flag is set), so no message goes to a pipe
// that is being replaced. Every wait ends on requestStop().
#ifndef JRX_BRIDGE_IPCWRAPPER_H
#define JRX_BRIDGE_IPCWRAPPER_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "util/CBPacket.h"
#include "util/Clock.h"

class CommBridgeImpl;
class JRXSessionProxy;
namespace quil {
class Logger;
}

// What the channel needs of the workflow (the bootstrapper core implements
// it). Called on the IPC thread and the set-up's thread.
class IPCWorkflowHooks {
public:
    virtual ~IPCWorkflowHooks() {}
    // The run's session record, or null when there is none yet.
    virtual JRXSessionProxy* getSessionProxy() = 0;
    // Sends the download-retry event the install left pending; false when
    // none was pending.
    virtual bool reportPendingErrorToEts() = 0;
};

class IPCWrapper {
public:
    // Time limits and pacing.
    static const unsigned kPeerWaitMs = 3600000;  // the peer's time to open its end
    static const unsigned kStartWaitMs = 5000;    // for START_SLD_UPDATE
    static const unsigned kPollMs = 10;

    // The process's channel, made on first use (safe from any thread); it
    // lives until the process ends.
    static IPCWrapper& getInstance();

    // A separate channel (tests); the process uses getInstance().
    IPCWrapper();
    // Closes a channel that is still open.
    ~IPCWrapper();
    IPCWrapper(const IPCWrapper&) = delete;
    IPCWrapper& operator=(const IPCWrapper&) = delete;

    // The workflow whose session receives the decisions (not owned; null
    // means none). Set before initChannel.
    void setWorkflow(IPCWorkflowHooks* hooks);
    // The clock of every wait and poll (default: the real clock). Set before
    // initChannel.
    void setClock(Clock* clock);
    // The user the desktop application runs as (default: the pipe bridge's,
    // the console user when this process is root). Set before initChannel.
    void setPeerUser(uid_t uid);

    // Stores the base name of the pipe pair. It is checked when the channel
    // opens.
    void setPipeName(const std::string& pipeName);
    std::string getPipeName() const;

    // Opens the pipe pair (waiting up to an hour for the peer), sends
    // JRX_STARTED and waits up to 5 s for START_SLD_UPDATE, whose fields go
    // into the session. True when it was accepted; false on any failure (the
    // channel is closed again once it was open).
    bool initChannel();
    // The IPC thread's reader loop. Returns true when the peer ended the
    // channel (a terminating packet; the pipes stay as they are), false when
    // the loop closed the channel (stop flag, read error, or a new pipe pair
    // that could not be opened). When it ends for any reason but the stop
    // flag while the workflow waits for a decision, the decision becomes
    // quit: nobody is left to answer.
    bool readPackets();
    // Dispatches one incoming message (USER_ACTION); other messages are
    // ignored. Always true.
    bool handleMessage(const CommunicationBridge::CBPacket& packet);

    // Senders; true when the packet was written (or the bridge reported a
    // non-fatal code), false on a write error or a closed channel.
    bool writePacket(const std::string& xml);
    bool sendJrxStarted();
    bool sendProgress(float percent, const std::string& isComplete, const std::string& isCancelEnabled,
                      const std::string& ipcPackageUpdateStarted);
    bool sendErrorPacket(const std::string& errorType, const std::string& errorCode, const std::string& errorSubCode,
                         const std::string& isRecoverable);
    bool sendError(const std::string& errorType, int errorCode, int errorSubCode, bool isRecoverable);
    bool sendQuit();

    // Waits up to timeoutMs for the first packet and copies its text; false
    // when none came or the channel failed.
    bool readPacketDuringSync(std::string& data, unsigned timeoutMs);
    // Accepts a START_SLD_UPDATE document and takes its fields into the
    // session; false for any other text.
    bool validateStartUpdateMessage(const std::string& text);

    // Sets the stop flag: the reader closes the channel and returns within one
    // poll, waiting writers give up.
    void requestStop();
    bool isStopRequested() const { return stopRequested.load(); }
    bool isReinitRequested() const { return reinitRequested.load(); }

    // The text of a message for the log: password fields masked; a text that
    // is not a message document is withheld when it may hold a password.
    static std::string textForLog(const std::string& text);

private:
    // Opens the current pipe name on a fresh bridge (waiting for the peer);
    // the bridge's result code.
    int openBridge(std::unique_ptr<CommBridgeImpl>& out, const std::string& pipeName);
    // Closes the channel and keeps writers out (a closed channel fails
    // writes).
    void closeChannel();
    // Moves the channel to the pipe pair named by the pipe name (REINIT);
    // false when the new pair could not be opened.
    bool reopenChannel();
    int readPacket(CommunicationBridge::CBPacket& packet);
    // Makes a pending decision quit when the peer can no longer answer.
    void cancelPendingDecision(const char* why);
    void pause(unsigned ms);
    JRXSessionProxy* session();

    std::unique_ptr<quil::Logger> logger;
    // The open channel; replaced by a REINIT. Guarded by channelMutex.
    std::unique_ptr<CommBridgeImpl> bridge;
    std::string pipeName;  // guarded by channelMutex
    std::atomic<bool> reinitRequested{false};
    std::atomic<bool> stopRequested{false};

    mutable std::mutex channelMutex;
    std::condition_variable channelMoved;
    bool moving = false;                // a REINIT is opening the new pair
    CommBridgeImpl* opening = nullptr;  // the bridge being opened, woken by a stop
    std::atomic<bool> readerEnded{false};
    std::atomic<IPCWorkflowHooks*> hooks{nullptr};
    Clock* clock = &Clock::real();
    ClockWakeup stopWakeup;
    uid_t peerUid = static_cast<uid_t>(-1);
};

#endif  // JRX_BRIDGE_IPCWRAPPER_H
