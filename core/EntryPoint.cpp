#include "core/EntryPoint.h"

#include "core/JRXErrorCode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/ApplicationFacade.h"
#include "core/JRXErrorCode.h"
#include "core/WorkflowManager.h"
#include "core/session/JRXSessionProxy.h"
#include "core/support/OwnedFile.h"
#include "core/support/PlatformWrappers.h"
#include "platform/ProcessInfo.h"
#include "platform/ViewBackendGtk.h"
#include "ui/AppController.h"
#include "util/Clock.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

const char* const kInstallLibraryName = "TarvoDXL.dylib";
const char* const kDisplayOption = "display";
const char* const kDisplayAuthorityOption = "displayAuthority";

namespace {

const int kProgramLocation = 16;  // the program's own bundle

// Exit code of a window run whose window cannot be shown.
const int kNoWindowExitCode = 1;

bool effectiveUserIsRoot() {
    return platform::ProcessInfo::effectiveUserId() == 0;
}

// Set for a run started with "--mode=update" (main thread).
bool updateRun = false;

void updateCleanup() {
    std::string bundle;
    if (FileUtils::getSpecialFolderPath(kProgramLocation, bundle)) removeUpdatedBundle(bundle);
}

// What every role does last: the facade (and with it the log and the work
// folder) goes, then the update clean-up; the exit status for `result`.
int finishRun(int result) {
    ApplicationFacade::destroyInstance();
    if (updateRun) updateCleanup();
    return exitStatusForResult(result);
}

// The window's display went away: the workflow was told and has ended the
// run as a quit. What is left of it ends here, as after the window's last
// step; the process then ends (the window's thread cannot go back to the
// toolkit).
[[noreturn]] void endAfterLostDisplay(ApplicationFacade* facade) {
    facade->getWorkflowManager()->stopThreads();
    JRXSessionProxy* session = facade->getSessionProxy();
    // Lost before the workflow could end the run itself: a quit all the same.
    if (session->exitCode == 0 && session->workflowState != WorkflowState::TERMINATE)
        session->exitCode = JRX_ERROR_CANCELLED;
    const int result = session->exitCode;
    std::fprintf(stderr, "The installer window's display was lost; the installer stopped with code %d.\n", result);
    std::exit(finishRun(result));
}

// The window run: the window's controller starts the workflow thread once
// the window is up; this (main) thread runs the window until the workflow's
// last step closes it, then stops the workflow's threads while the
// controller they may still call exists. The result is the run's result.
int windowRun(ApplicationFacade* facade) {
    JRXSessionProxy* session = facade->getSessionProxy();
    platform::ViewBackendGtk backend;
    // The display handed over by the copy that relaunched this one (whose
    // environment the elevation command cleared): the window is the console
    // user's, so the cookie must come from that user's own file.
    std::string display;
    if (session->commandLine.getValue(kDisplayOption, display)) {
        std::string authority;
        session->commandLine.getValue(kDisplayAuthorityOption, authority);
        const OwnedFile::Owner user = OwnedFile::consoleUser();
        // No user known: an owner that no file has.
        backend.useDisplay(display, authority, user.valid ? user.uid : static_cast<uid_t>(-1));
    }
    quil::Logger log("JRX", "", "SLD", "JRX", "EntryPoint");
    if (!backend.open()) {
        const std::string why = backend.openFailure();
        if (!why.empty()) log.error("EntryPoint", "The installer window cannot be shown: %s", why.c_str());
        std::fputs(
            "The installer window cannot be shown: no display is available. Run with --mode=silent to install "
            "without it.\n",
            stderr);
        return kNoWindowExitCode;
    }
    backend.setLostDisplayEnd([facade] { endAfterLostDisplay(facade); });
    AppController controller(backend, facade->getViewMediator(), session, [facade] { facade->startWorkflow(); });
    controller.run();
    facade->getWorkflowManager()->stopThreads();
    return session->exitCode;
}

int elevatedRole(ApplicationFacade* facade, bool initialised, int argc, char** argv) {
    std::fputs("Starting Installer...\n", stderr);
    if (!initialised) {
        std::fprintf(stderr, "The installer cannot start: %s.\n", facade->initFailure().c_str());
        return -1;
    }
    JRXSessionProxy* session = facade->getSessionProxy();
    WorkflowManager* workflow = facade->getWorkflowManager();
    session->parseCommandLine(argc, argv);
    workflow->applyCommandLineOptions();

    if (facade->shouldLaunchJRXAsSLDLauncher()) {
        // A newer desktop application is installed: only prepare what it needs.
        std::string path;
        workflow->getProductInfoXmlPath(path);
        session->productInfoXmlPath = path;
        workflow->initProductInfo();
        workflow->checkCustomizedMode();
        if (session->launchKind == LaunchKind::Customized) {
            workflow->createSLMInputXmlFromProductXml(session->slmInputXmlPath);
        }
        return 0;
    }

    if (!session->silent) return windowRun(facade);
    if (!workflow->runSilent() && session->exitCode == 0) {
        // The run could not start (no channel to the desktop application): a
        // failure, never "Installation Successful".
        session->exitCode = kJrxErrorWithoutCode;
    }
    const int exitCode = session->exitCode;
    if (exitCode != 0) {
        std::fputs("Some error occured during installation. Instalaltion Cannot continue\n", stderr);
        std::fprintf(stderr, "Installer returning with erro code %d\n", exitCode);
        return exitCode;
    }
    std::fprintf(stderr, "Installation Successful. Exiting with return code %d\n", 0);
    return 0;
}

int parentRole(int argc, char** argv) {
    std::vector<std::string> arguments;
    buildUpdateModeArguments(argc, argv, arguments);
    std::vector<const char*> pointers;
    for (const std::string& a : arguments) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    const int count = static_cast<int>(arguments.size());
    const int result = launchSelfElevated(count, pointers.data());
    if (result == 0) {
        launchSLDCInSLMMode(count, pointers.data());
        ApplicationFacade::getClock().sleepMs(2000);
        executeLaunchdPlistLoadCommand();
    }
    return result;
}

}  // namespace

void removeUpdatedBundle(const std::string& bundlePath) {
    if (bundlePath.empty()) return;
    std::string path = bundlePath;
    OwnedFile::removeTree(path);
    if (!FileUtils::getParentFolder(path)) return;
    std::string library = path;
    if (FileUtils::appendPathComponent(library, kInstallLibraryName)) OwnedFile::removeTree(library);
    // The folder that held them may be the user's Downloads folder: it goes
    // only when nothing else is left in it.
    ::rmdir(path.c_str());
}

int exitStatusForResult(int result) {
    return result != 0 && (result & 0xff) == 0 ? 1 : result;
}

int jrxMain(int argc, char** argv) {
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], "--mode=sldLauncher") == 0) {
        ApplicationFacade::getInstance();
        const bool launched = launchSLDWithJRXAsSLDLauncher(argc, argv);
        ApplicationFacade::destroyInstance();
        return launched ? 1 : 0;
    }

    updateRun = false;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--mode=update") == 0) {
            updateRun = true;
            break;
        }
    }

    ApplicationFacade* facade = ApplicationFacade::getInstance();
    const bool initialised = facade->init();
    facade->getSessionProxy()->viewHandles.appController = nullptr;

    int result;
    if (effectiveUserIsRoot()) {
        result = elevatedRole(facade, initialised, argc, argv);
    } else {
        result = parentRole(argc, argv);
    }
    return finishRun(result);
}
