// The built-in bridge services: the helper process's launch and handshake
// come from the bridge; the desktop-application channel is a stand-in until it
// is built (each of its services logs that it is not built and fails).
#include <string>

#include "bridge/PRVHelperLaunch.h"
#include "core/BridgeServices.h"
#include "core/WorkflowManager.h"
#include "util/Logger.h"

namespace {

class NotBuiltBridgeServices : public BridgeServices {
public:
    NotBuiltBridgeServices() : logger("JRX", "", "SLD", "JRX", "BridgeServices") {}

    void setPipeName(const std::string&) override { notBuilt("IPCWrapper::setPipeName"); }
    bool initChannel() override { return notBuilt("IPCWrapper::initChannel"); }
    bool readPackets() override { return notBuilt("IPCWrapper::readPackets"); }
    bool sendError(const std::string&, int, int, bool) override { return notBuilt("IPCWrapper::sendError"); }
    bool sendProgress(float, const std::string&, const std::string&, const std::string&) override {
        return notBuilt("IPCWrapper::sendProgress");
    }
    bool sendQuit() override { return notBuilt("IPCWrapper::sendQuit"); }
    void requestStop() override {}
    int launchPRVHelper() override {
        // A stop of the workflow stays in force: the handshake is not reset
        // here, so a stop that came just before the launch still ends it.
        setHelperSession(WorkflowManager::getSessionProxy());
        return ::launchPRVHelper();
    }
    void sendReinitToHelper() override { ::sendReinitToHelper(); }
    int closeHelperChannel() override { return ::closeHelperChannel(); }
    void stopHelperHandshake() override { ::stopHelperHandshake(); }

private:
    bool notBuilt(const char* what) {
        logger.error("BridgeServices", "%s is not built yet", what);
        return false;
    }
    quil::Logger logger;
};

}  // namespace

BridgeServices* builtInBridgeServices() {
    static NotBuiltBridgeServices services;
    return &services;
}
