// Stand-ins for the workflow operations whose work is built later (download and
// reading of the applications XML, the install library's download, load and
// install thread, the launch, the bundle and preference look-ups, the relaunch
// and launching routines). Each logs that it is not built and fails, so a run
// reaches an error instead of pretending success.
#include <string>
#include <vector>

#include "core/JRXErrorCode.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "util/Logger.h"

namespace {

bool notBuilt(quil::Logger* logger, const char* what) {
    if (logger) logger->error("WorkflowManager", "%s is not built yet", what);
    return false;
}

quil::Logger& routinesLogger() {
    static quil::Logger logger("JRX", "", "Download", "JRX", "JRXUtils");
    return logger;
}

}  // namespace

bool WorkflowManager::downloadApplicationXml() { return notBuilt(logger, "downloadApplicationXml"); }

bool WorkflowManager::parseApplicationsXml(const std::string&) { return notBuilt(logger, "parseApplicationsXml"); }

bool WorkflowManager::readSldVersions() { return notBuilt(logger, "readSldVersions"); }

bool WorkflowManager::compareAndDownloadDXL(int&) { return notBuilt(logger, "compareAndDownloadDXL"); }

bool WorkflowManager::loadDxl() { return notBuilt(logger, "loadDxl"); }

int WorkflowManager::notify(const int*, void*, int) {
    notBuilt(logger, "notify");
    return 0;
}

int WorkflowManager::InstallThreadProc(WorkflowManager* manager) {
    notBuilt(manager ? manager->logger : nullptr, "InstallThreadProc");
    // Without an install the run must not end as a success, nor stay in
    // WorkflowState::INSTALLING for ever.
    JRXSessionProxy* session = getSessionProxy();
    if (session) {
        session->exitCode = JRX_ERROR_FILE_CORRUPTED;
        session->workflowState = 17;
    }
    return JRX_ERROR_FILE_CORRUPTED;
}

int WorkflowManager::installProgressCallback(DxlProgressRecord* record) {
    if (!record) return -1;
    return 4;
}

bool WorkflowManager::reportPendingErrorToEts() { return false; }

bool WorkflowManager::checkCustomizedMode() { return notBuilt(logger, "checkCustomizedMode"); }

bool WorkflowManager::launchApplication() { return notBuilt(logger, "launchApplication"); }

bool WorkflowManager::getInstalledPrvVersion() { return notBuilt(logger, "getInstalledPrvVersion"); }

bool WorkflowManager::touchCredentialStore() { return notBuilt(logger, "touchCredentialStore"); }

bool WorkflowManager::getSystemCheckXmlPath(std::string&) { return notBuilt(logger, "getSystemCheckXmlPath"); }

bool WorkflowManager::getProductInfoXmlPath(std::string&) { return notBuilt(logger, "getProductInfoXmlPath"); }

bool WorkflowManager::initProductInfo() { return notBuilt(logger, "initProductInfo"); }

bool WorkflowManager::loadProxyCredentials() { return notBuilt(logger, "loadProxyCredentials"); }

void WorkflowManager::resolvePackageServiceUrl(std::string&, const std::multimap<std::string, std::string>&) {
    notBuilt(logger, "resolvePackageServiceUrl");
}

int launchSelfElevated(int, const char* const*) {
    notBuilt(&routinesLogger(), "launchSelfElevated");
    return 24;
}

bool buildUpdateModeArguments(int argc, const char* const* argv, std::vector<std::string>& out) {
    notBuilt(&routinesLogger(), "buildUpdateModeArguments");
    for (int i = 0; i < argc && argv && argv[i]; ++i) out.push_back(argv[i]);
    return false;
}

int launchSLDCInSLMMode(int, const char* const*) {
    notBuilt(&routinesLogger(), "launchSLDCInSLMMode");
    return 0;
}

bool getProductInfoXmlPath(std::string&) { return notBuilt(&routinesLogger(), "getProductInfoXmlPath"); }
