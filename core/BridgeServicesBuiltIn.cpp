// The built-in bridge services: the desktop-application channel is the
// process's IPCWrapper, given the workflow's session; the helper process's
// launch and handshake come from the bridge.
#include <string>

#include "bridge/IPCWrapper.h"
#include "bridge/PRVHelperLaunch.h"
#include "core/BridgeServices.h"
#include "core/WorkflowManager.h"

namespace {

// The workflow as the channel sees it.
class ChannelWorkflow : public IPCWorkflowHooks {
public:
    JRXSessionProxy* getSessionProxy() override { return WorkflowManager::getSessionProxy(); }
    bool reportPendingErrorToEts() override { return WorkflowManager::reportPendingErrorToEts(); }
};

IPCWrapper& channel() {
    static ChannelWorkflow workflow;
    IPCWrapper& wrapper = IPCWrapper::getInstance();
    wrapper.setWorkflow(&workflow);
    return wrapper;
}

class BuiltInBridgeServices : public BridgeServices {
public:
    void setPipeName(const std::string& pipeName) override { channel().setPipeName(pipeName); }
    bool initChannel() override { return channel().initChannel(); }
    bool readPackets() override { return channel().readPackets(); }
    bool sendError(const std::string& errorType, int code, int subCode, bool recoverable) override {
        return channel().sendError(errorType, code, subCode, recoverable);
    }
    bool sendProgress(float percent, const std::string& isComplete, const std::string& isCancelEnabled,
                      const std::string& packageUpdateStarted) override {
        return channel().sendProgress(percent, isComplete, isCancelEnabled, packageUpdateStarted);
    }
    bool sendQuit() override { return channel().sendQuit(); }
    void requestStop() override { channel().requestStop(); }
    int launchPRVHelper() override {
        // A stop of the workflow stays in force: the handshake is not reset
        // here, so a stop that came just before the launch still ends it.
        setHelperSession(WorkflowManager::getSessionProxy());
        return ::launchPRVHelper();
    }
    void sendReinitToHelper() override { ::sendReinitToHelper(); }
    int closeHelperChannel() override { return ::closeHelperChannel(); }
    void stopHelperHandshake() override { ::stopHelperHandshake(); }
};

}  // namespace

BridgeServices* builtInBridgeServices() {
    static BuiltInBridgeServices services;
    return &services;
}
