// The end of a run and the bundle and preference look-ups the steps share
// with the entry point: how the installer was started, the launch of the
// desktop application (or the application-manager host) with the arguments
// it expects, the bundle's XML files and the saved
// proxy credentials.
#include <string>
#include <vector>

#include "core/session/JRXSessionProxy.h"
#include "core/support/SystemCheck.h"
#include "core/WorkflowManager.h"
#include "platform/Bundle.h"
#include "prefs/OPMWrapper.h"
#include "telemetry/EtsReporter.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/ProcessUtils.h"

namespace {

const char* const kAppsPanelApplet = "--appletID=AppsPanel_BL";

// The bundle's resource `name` when a file exists there.
bool bundleResource(const char* name, std::string& path) {
    std::string resources;
    if (!platform::Bundle::resourcesPath(resources)) return false;
    if (!FileUtils::appendPathComponent(resources, name)) return false;
    bool isFolder = false;
    if (!FileUtils::pathExistsWithType(resources, isFolder) || isFolder) return false;
    path = resources;
    return true;
}

// A function-local static, built on first use; C++11 makes that initialization thread-safe. It is
// the logger for the free function at the end of the file.
quil::Logger& routinesLogger() {
    static quil::Logger logger("JRX", "", "Download", "JRX", "JRXUtils");
    return logger;
}

}  // namespace

bool WorkflowManager::checkCustomizedMode() {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return true;
    logAt(quil::LEVEL_INFO, "Checking whether JRX lauched in Customized Mode");
    const ProductInfo& info = session->productInfo;
    // Any of the three product-info fields wins over an inputXmlPath option. Without a session the
    // method still returns true and changes nothing.
    if (!info.getSAPCode().empty() || !info.getAppletID().empty() || !info.getAppletVersion().empty()) {
        session->launchKind = LaunchKind::Customized;
        logAt(quil::LEVEL_INFO, "JRX launched in Customized Mode as productinfo.xml contains SapCode");
    } else if (session->commandLine.hasKey("inputXmlPath")) {
        session->launchKind = LaunchKind::UrlHandler;
        logAt(quil::LEVEL_INFO, "JRX is run by custom URL handler to launch prv");
    } else {
        session->launchKind = LaunchKind::DoubleClick;
        logAt(quil::LEVEL_INFO, "JRX Launched in Double Click Mode");
    }
    return true;
}

bool WorkflowManager::launchApplication() {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return false;
    // The executable and the applet replacement below both follow this one result.
    const bool sldcSupported = isSldcSupported();
    std::string executable;
    if (sldcSupported) {
        if (!getSpecialFolder(kSpecialFolderSkyloomUtilities, executable)) return false;
        FileUtils::appendPathComponent(executable, "SLD");
        FileUtils::appendPathComponent(executable, "Skyloom.app/Contents/MacOS/Skyloom");
    } else {
        if (!getSpecialFolder(kSpecialFolderPravikUtilities, executable)) return false;
        FileUtils::appendPathComponent(executable, "core");
        FileUtils::appendPathComponent(executable, "Pravik.app/Contents/MacOS/Vexapp");
    }

    std::vector<std::string> args;
    // On success this also stores the installed-packages XML in the session. Only a failure adds
    // the applet and workflow arguments.
    if (!getInstalledPrvVersion()) {
        args.push_back("--appletID=SLM_UI");
        args.push_back("--workflow=SLM_workflow_launch");
    }
    args.push_back("--appletVersion=1.0");
    args.push_back("--mode=JRX");
    if (!session->helperBridgeName.empty()) args.push_back("--helperBridgeName=" + session->helperBridgeName);
    // Falls back to a reporter-made workflow ID, index 1 for this argument and 2 for the
    // installer's, when the session has none.
    args.push_back("--jrxWorkflowID=" +
                   (session->workflowId.empty() ? EtsReporter::getWorkflowId(logger, 1) : session->workflowId));
    args.push_back("--jrxInstallerWorkflowID=" + (session->jrxInstallerWorkflowID.empty()
                                                      ? EtsReporter::getWorkflowId(logger, 2)
                                                      : session->jrxInstallerWorkflowID));
    args.push_back("--userGuid=" + session->userGuid);

    // Refreshes launchKind before it is read, since launches need not follow the step that set it.
    checkCustomizedMode();
    if (session->launchKind == LaunchKind::Customized) {
        std::string path = session->slmInputXmlPath;
        if (createSLMInputXmlFromProductXml(path)) {
            if (sldcSupported) args[0] = kAppsPanelApplet;
            args.push_back("--inputXmlPath=" + path);
        }
    }
    // std::map: ascending key order.
    for (const auto& option : session->commandLine.getArguments()) {
        if (sldcSupported && option.first == "inputXmlPath") args[0] = kAppsPanelApplet;
        args.push_back("--" + option.first + "=" + option.second);
    }
    // Opened as an application: the call returns once it has started.
    return ProcessUtils::launchProcess(executable, args, 0, true, nullptr, true, 0, logger);
}

// The true flag also merges in the older application manager's packages.
bool WorkflowManager::getInstalledPrvVersion() {
    JRXSessionProxy* session = getSessionProxy();
    std::string folder;
    if (!session || !getSpecialFolder(kSpecialFolderSkyloomUtilities, folder)) return false;
    std::string xml;
    if (!getInstalledPackagesXml(folder, true, xml)) return false;
    session->installedPackagesXml = xml;
    return true;
}

// Only opens and releases a store reference, and always reports success.
bool WorkflowManager::touchCredentialStore() {
    OPMWrapper store;
    store.createLibRef();
    store.freeLibRef();
    return true;
}

bool WorkflowManager::getSystemCheckXmlPath(std::string& path) {
    if (bundleResource("systemCheck.xml", path)) return true;
    logAt(quil::LEVEL_ERROR, "System Check info xml is not present in the installer. The installer is corrupted.");
    return false;
}

bool WorkflowManager::getProductInfoXmlPath(std::string& path) {
    if (bundleResource("productInfo.xml", path)) return true;
    logAt(quil::LEVEL_ERROR, "Product info xml is not present in the installer. The installer is corrupted.");
    return false;
}

bool WorkflowManager::initProductInfo() {
    JRXSessionProxy* session = getSessionProxy();
    // Fails without a session or when the product-info XML at the session's path cannot be read.
    return session && session->productInfo.initialize(session->productInfoXmlPath, true);
}

bool WorkflowManager::loadProxyCredentials() {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return true;
    std::string user;
    std::string password;
    {
        OPMWrapper store;
        store.createLibRef();
        // The session keeps its own credentials unless the store returns saved ones. Either way
        // the reporter receives whatever the session holds afterwards.
        if (store.getProxyCredentials(user, password)) {
            session->proxyUserName.set(user);
            session->proxyPassword.set(password);
        }
        store.freeLibRef();
    }
    EtsReporter::getInstance()->setProxyCredentials(session->proxyUserName.get(), session->proxyPassword.get());
    return true;
}

// Same look-up as the member, for callers without a WorkflowManager. It logs through
// routinesLogger instead.
bool getProductInfoXmlPath(std::string& path) {
    if (bundleResource("productInfo.xml", path)) return true;
    routinesLogger().error("JRXUtils", "Product info xml is not present in the installer. The installer is corrupted.");
    return false;
}
