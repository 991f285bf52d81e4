/*
 * Builds the argument lists and executable paths for starting the desktop application, or the
 * manager host when SystemCheck reports the application unsupported, and performs the launch.
 * Every system query goes through Environment, whose default methods forward to the platform
 * utilities and whose real() returns one shared instance. The relaunch list carries the pipe name,
 * workflow identifier and input XML path that buildLaunchArguments reads back through
 * CommandLineParser. launchSLDCInSLMMode launches only when that function produced a non-empty
 * path.
 */
#include "bridge/SLDLaunch.h"

#include <sys/stat.h>

#include "core/session/JRXSessionProxy.h"
#include "core/support/PlatformWrappers.h"
#include "core/support/ProductInfo.h"
#include "core/support/SystemCheck.h"
#include "platform/Bundle.h"
#include "telemetry/EtsReporter.h"
#include "util/CommandLineParser.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/ProcessUtils.h"
#include "util/SpecialFolderId.h"
#include "util/StringUtils.h"

namespace SLDLaunch {

namespace {

const char* const kAppsPanelApplet = "--appletID=AppsPanel_BL";

// Returns empty when the folder is unknown or either component cannot be appended, so callers test
// a single value. An empty executable path keeps launchSLDCInSLMMode from launching.
std::string join(Environment& env, int folder, const char* first, const char* second) {
    std::string path;
    if (!env.getSpecialFolder(folder, path)) return std::string();
    if (!FileUtils::appendPathComponent(path, first) || !FileUtils::appendPathComponent(path, second))
        return std::string();
    return path;
}

// The desktop application takes the applet from its first argument: an
// input XML makes it the applications panel.
void replaceFirst(std::vector<std::string>& list) {
    // In the SLDC list the first entry is "--appletVersion=1.0", so the version gives way to the
    // applet ID. A second call only swaps the applet ID for itself.
    if (!list.empty()) list.erase(list.begin());
    list.insert(list.begin(), kAppsPanelApplet);
}

}  // namespace

bool Environment::isSldcSupported() {
    SystemCheck check;
    return check.isSldcSupported();
}

bool Environment::getSpecialFolder(int id, std::string& path) {
    return FileUtils::getSpecialFolderPath(id, path);
}

std::string Environment::newGuid() {
    std::string guid;
    utilCreateGUID(guid);
    return guid;
}

std::string Environment::workflowId(int kind) {
    return EtsReporter::getWorkflowId(utilityLogger(), kind);
}

bool Environment::getProductInfoXmlPath(std::string& path) {
    return SLDLaunch::getProductInfoXmlPath(path);
}

bool Environment::launch(const std::string& path, const std::vector<std::string>& args) {
    return ProcessUtils::launchProcess(path, args, 0, true, nullptr, true, 0, utilityLogger());
}

Environment& Environment::real() {
    static Environment environment;
    return environment;
}

std::string sldExecutablePath(Environment& env) {
    return join(env, kSpecialFolderSkyloomUtilities, "SLD", "Skyloom.app/Contents/MacOS/Skyloom");
}

std::string managerHostExecutablePath(Environment& env) {
    return join(env, kSpecialFolderLocalVexapp, "core", "Pravik.app/Contents/MacOS/Vexapp");
}

bool getProductInfoXmlPath(std::string& path) {
    std::string resources;
    if (!platform::Bundle::resourcesPath(resources)) return false;
    const std::string candidate = resources + "/productInfo.xml";
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0) return false;
    path = candidate;
    return true;
}

bool buildUpdateModeArguments(JRXSessionProxy* session, int argc, const char* const* argv,
                              std::vector<std::string>& out, Environment& env) {
    quil::Logger* log = utilityLogger();
    // Copies until argc entries or the first null entry, whichever comes first; argv may itself be
    // null.
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        out.push_back(argv[i]);
        // Only the exact text counts, so "--mode=update2" leaves the run mode alone. It counts at
        // any position, including the program path's.
        if (out.back() == "--mode=update" && session) session->runMode = JRXRunMode::AUTO_UPDATE;
    }
    out.push_back(std::string("--shouldLaunchSLD=") + "false");
    // Each newGuid call gives a fresh value, so the pipe name and the input XML file name differ.
    out.push_back("--prvHelperPipeName=" + env.newGuid());
    out.push_back("--workflowId=" + env.workflowId(1));
    const std::string installerId = env.workflowId(2);
    log->info("installerWorkflowId %s", installerId.c_str());
    const std::string installerArg = "--jrxInstallerWorkflowID=" + installerId;
    out.push_back(installerArg);
    log->info("installerWorkflowIdArg %s", installerArg.c_str());

    std::string productInfoPath;
    ProductInfo productInfo;
    if (env.getProductInfoXmlPath(productInfoPath)) productInfo.initialize(productInfoPath, true);
    // Any one of the three fields being set marks the product information as customised. If no XML
    // path was found, the object was never initialised.
    if (!productInfo.getSAPCode().empty() || !productInfo.getAppletID().empty() ||
        !productInfo.getAppletVersion().empty()) {
        std::string inputXml;
        // The file name is a new GUID inside the temporary folder, for example /tmp/GUID-3. The
        // argument is dropped when either step fails.
        if (env.getSpecialFolder(kSpecialFolderTemporary, inputXml) &&
            FileUtils::appendPathComponent(inputXml, env.newGuid()))
            out.push_back("--slmInputXmlPath=" + inputXml);
    }
    return true;
}

void buildLaunchArguments(JRXSessionProxy* session, int argc, const char* const* argv, Environment& env,
                          std::string& path, std::vector<std::string>& out) {
    const bool sldc = env.isSldcSupported();
    out.clear();
    if (sldc) {
        path = sldExecutablePath(env);
    } else {
        path = managerHostExecutablePath(env);
        out.push_back("--appletID=SLM_UI");
        out.push_back("--workflow=SLM_workflow_launch");
    }
    out.push_back("--appletVersion=1.0");
    out.push_back("--mode=JRX");

    CommandLineParser parser;
    std::vector<char*> args;
    // The vector is null-terminated like a real argv, and the parser gets the count without the
    // terminator. With no arguments the parser is not called at all.
    for (int i = 0; i < argc && argv && argv[i]; ++i) args.push_back(const_cast<char*>(argv[i]));
    args.push_back(nullptr);
    if (!args.empty() && args[0]) parser.parse(static_cast<int>(args.size() - 1), args.data());
    std::string helperPipe, workflowId, inputXml;
    parser.getValue("prvHelperPipeName", helperPipe);
    parser.getValue("workflowId", workflowId);
    parser.getValue("slmInputXmlPath", inputXml);
    const std::string sapCode = session ? session->productInfo.getSAPCode() : std::string();

    if (!helperPipe.empty()) out.push_back("--helperBridgeName=" + helperPipe);
    if (!sapCode.empty()) out.push_back("--sapCodeJrx=" + sapCode);
    if (!workflowId.empty()) out.push_back("--jrxWorkflowID=" + workflowId);
    // The relaunch list's --slmInputXmlPath becomes --inputXmlPath here. For SLDC, the first entry
    // turns into the applet ID.
    if (!inputXml.empty()) {
        if (sldc) replaceFirst(out);
        out.push_back("--inputXmlPath=" + inputXml);
    }
    // Every parsed option is passed on, including those already used above. Example (SLDC):
    // arguments /b/jrx --inputXmlPath=/x.xml --zeta=1 start as [--appletVersion=1.0, --mode=JRX,
    // SAP code]. replaceFirst then swaps in --appletID=AppsPanel_BL before --inputXmlPath=/x.xml
    // and --zeta=1 are appended.
    for (const auto& option : parser.getArguments()) {
        if (sldc && option.first == "inputXmlPath") replaceFirst(out);
        out.push_back("--" + option.first + "=" + option.second);
    }
}

int launchSLDCInSLMMode(JRXSessionProxy* session, int argc, const char* const* argv, Environment& env) {
    quil::Logger* log = utilityLogger();
    log->info("Inside launchSLDCInSLMMode");
    std::string path;
    std::vector<std::string> args;
    buildLaunchArguments(session, argc, argv, env, path, args);
    log->info("Inside launchSLDCInSLMMode. Launching Tarvo Skyloom from path:: %s", path.c_str());
    // An empty path short-circuits, so nothing is launched when the executable's folder is
    // unknown.
    const bool launched = !path.empty() && env.launch(path, args);
    if (!launched) log->error("JRXUtils", "Failed to launch SLD");
    const int status = launched ? 1 : 0;
    log->info("Inside launchSLDCInSLMMode. Process launch return status:: %d", status);
    return status;
}

}  // namespace SLDLaunch
