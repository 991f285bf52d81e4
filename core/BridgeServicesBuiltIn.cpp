// Stand-in for the install-library bridge and the desktop-application channel
// until they are built: every service logs that it is not built and fails.
#include <string>

#include "core/BridgeServices.h"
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
        notBuilt("launchPRVHelper");
        return 24;
    }
    void sendReinitToHelper() override { notBuilt("sendReinitToHelper"); }
    int closeHelperChannel() override { return 1; }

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
