// The services of the install-library bridge and process communication that the
// workflow calls: the message channel to the desktop application (update mode)
// and the helper process's launch and handshake. The workflow reaches them only
// through this interface, so the bridge can be swapped for a fake in tests.
//
// One process-wide instance is current at a time: the one a test set, else
// the built-in one over the bridge. Implementations must be callable from the
// stepping thread, the install thread and the IPC thread at once.
#pragma once

#include <string>

class BridgeServices {
public:
    virtual ~BridgeServices() {}

    // Desktop-application channel.
    // Stores the pipe name passed in the sldPipeName option.
    virtual void setPipeName(const std::string& pipeName) = 0;
    // Opens the channel, sends JRX_STARTED and accepts START_SLD_UPDATE;
    // false on any failure.
    virtual bool initChannel() = 0;
    // The reading loop of the IPC thread; returns when the channel closes or
    // the stop flag is set.
    virtual bool readPackets() = 0;
    // Sends an ERROR message; false when it could not be written.
    virtual bool sendError(const std::string& errorType, int code, int subCode, bool recoverable) = 0;
    // Sends a PROGRESS message (percent written as an integer, flags as
    // "true"/"false"); false when it could not be written.
    virtual bool sendProgress(float percent, const std::string& isComplete, const std::string& isCancelEnabled,
                              const std::string& packageUpdateStarted) = 0;
    // Sends a QUIT message.
    virtual bool sendQuit() = 0;
    // Sets the channel's stop flag: the reading loop ends within one poll.
    virtual void requestStop() = 0;

    // Helper process.
    // 0 when the helper was launched and the handshake succeeded (or it was
    // already connected); 24, 41 or the handshake's failure code otherwise.
    virtual int launchPRVHelper() = 0;
    // Sends REINIT with the new pipe name to the connected helper.
    virtual void sendReinitToHelper() = 0;
    // Closes the helper's channel; 1.
    virtual int closeHelperChannel() = 0;
    // Ends a helper handshake that is waiting (the workflow is stopping);
    // safe from any thread.
    virtual void stopHelperHandshake() {}
};

// The current instance; never null.
BridgeServices* getBridgeServices();
// Makes services current (not owned); null restores the built-in instance.
// Call only while no workflow runs.
void setBridgeServices(BridgeServices* services);
