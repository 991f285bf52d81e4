/*
 * Builds and tears down the process-wide facade. Construction makes the console user's folders,
 * registers the SLD.log target and the utility library's log hook, then writes the banner through
 * the facade's own logger. init() checks where the bundle runs from, then initialises the session,
 * the mediator's links and the workflow manager, and stops at the first failure with a plain-words
 * reason. destroyInstance() joins the workflow threads first; the destructor then pauses, logs the
 * closing lines and undoes the logging setup.
 */
#include "core/ApplicationFacade.h"

#include "core/support/OwnedFile.h"
#include "telemetry/EtsReporter.h"
#include "util/Clock.h"
#include "util/FileUtils.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"
#include "util/LoggingCore.h"
#include "util/StringUtils.h"

const char* const ApplicationFacade::kVersion = "4.2.0.211";

ApplicationFacade* ApplicationFacade::instance = nullptr;

namespace {

const int kProgramFolder = 17;  // the folder that holds the bundle
const int kUserTarvoFolder = 19;
const int kUserQuilFolder = 22;
const int kPrvUtilitiesFolder = 24;      // the application manager's folder
const int kSkyloomUtilitiesFolder = 30;  // the desktop application's folder
const int kUserLogsFolder = 32;

// Null means the real clock. It is read at each getClock() call, the destructor's included, so a
// clock set by a test must outlive the facade.
Clock* facadeClock = nullptr;

// The utility library's own messages (pipe bridge, XML parser, files, disk
// images, unzip) go to the installer's log. Never freed: another thread may
// still hold it while the process ends.
quil::Logger* libraryLogger() {
    static quil::Logger* logger = new quil::Logger("JRX", "", "SLD", "JRX", "QUILUtils");
    return logger;
}

}  // namespace

Clock& ApplicationFacade::getClock() {
    return facadeClock ? *facadeClock : Clock::real();
}

ApplicationFacade* ApplicationFacade::getInstance() {
    if (!instance) instance = new ApplicationFacade();
    return instance;
}

void ApplicationFacade::destroyInstance() {
    if (!instance) return;
    // Threads are stopped before the delete, so none still runs while the session and mediator
    // that init() handed to the workflow manager are destroyed.
    instance->workflowManager.stopThreads();
    delete instance;
    instance = nullptr;
}

void ApplicationFacade::setClock(Clock* c) {
    facadeClock = c;
}

ApplicationFacade::ApplicationFacade() : logTarget("JRX"), logger(nullptr) {
    // Folders and the log target come first, so the banner written by the logger made below
    // already lands in SLD.log.
    prepareFolders();
    utilSetLibraryLogHook(nullptr, libraryLogger());
    logger = new quil::Logger("JRX", "", "SLD", "JRX", "ApplicationFacade");
    logger->info("**************** Starting JRX workflow. Version: %s *******************", kVersion);
}

void ApplicationFacade::prepareFolders() {
    // Folders made here lie in the console user's tree: they belong to that
    // user and nobody else may write them (0755), whoever runs the program.
    const OwnedFile::Owner owner = OwnedFile::consoleUser();
    for (int id : {kUserTarvoFolder, kUserQuilFolder}) {
        std::string folder;
        if (FileUtils::getSpecialFolderPath(id, folder)) OwnedFile::ensureFolder(folder, owner);
    }
    std::string logs;
    std::string logFolder;
    if (FileUtils::getSpecialFolderPath(kUserLogsFolder, logs)) {
        logFolder = logs;
        // Skyloom is made before SLD inside it, both owned by the console user; when the logs
        // folder is unknown, logFolder stays empty.
        FileUtils::appendPathComponent(logFolder, "Skyloom");
        OwnedFile::ensureFolder(logFolder, owner);
        FileUtils::appendPathComponent(logFolder, "SLD");
        OwnedFile::ensureFolder(logFolder, owner);
    }
    logTarget.setLogFile("SLD.log", logFolder.c_str());
    logTarget.setLevel(quil::LEVEL_INFO);
    quil::LoggingCore::getInstance()->addTarget(&logTarget);
}

ApplicationFacade::~ApplicationFacade() {
    // The one-second pause goes through getClock(), so a test clock records it instead of
    // sleeping.
    getClock().sleepMs(1000);
    EtsReporter::destroyInstance();
    // The exit-code line is written only when the session is not set to launch the desktop
    // application.
    if (!session.shouldLaunchSld) {
        logger->info("SLD installation end with exit code: %d", session.exitCode.load());
    }
    logger->info("****************Closing JRX workflow*******************");
    utilSetLibraryLogHook(nullptr, nullptr);
    quil::LoggingCore::getInstance()->removeTarget(&logTarget);
    delete logger;
    logger = nullptr;
}

bool ApplicationFacade::init() {
    std::string location;
    std::string skyloom;
    std::string prv;
    // location is the parent of the program folder. All three paths lose trailing slashes before
    // comparing, so "/A/" and "/A" match; an empty location skips the check.
    FileUtils::getSpecialFolderPath(kProgramFolder, location);
    FileUtils::getParentFolder(location);
    FileUtils::getSpecialFolderPath(kSkyloomUtilitiesFolder, skyloom);
    FileUtils::getSpecialFolderPath(kPrvUtilitiesFolder, prv);
    FileUtils::removeTrailingSlashes(skyloom);
    FileUtils::removeTrailingSlashes(prv);
    FileUtils::removeTrailingSlashes(location);
    // Cleared on each call, so a later call that passes leaves no stale reason.
    initFailure_.clear();
    if (!location.empty() && (location == skyloom || location == prv)) {
        logger->error(nullptr, "JRX can not run from location: %s", location.c_str());
        initFailure_ = "it lies inside " + location +
                       ", the folder of an application it installs; move it to another folder and start it again";
        return false;
    }
    if (!session.init()) {
        logger->error(nullptr, "FAILED to init the session proxy");
        // An empty work folder marks a folder failure rather than a text-loading one; a load
        // failure without its own reason gets a generic one.
        if (session.tempWorkFolder.empty()) {
            initFailure_ = "its work folder cannot be made";
        } else {
            initFailure_ = session.utils.loadFailure();
            if (initFailure_.empty()) initFailure_ = "its texts cannot be loaded";
        }
        return false;
    }
    viewMediator.setSession(&session);
    viewMediator.setUtils(&session.utils);
    viewMediator.setViewHandles(&session.viewHandles);
    if (!workflowManager.init(&session, &viewMediator)) {
        logger->error(nullptr, "FAILED to init the workflow manager");
        initFailure_ = "its workflow cannot be prepared";
        return false;
    }
    return true;
}

void ApplicationFacade::startWorkflow() {
    workflowManager.startWorkflowThread();
}

bool ApplicationFacade::shouldLaunchJRXAsSLDLauncher() {
    logger->trace("Inside check for shouldLaunchJRXAsSLDLauncher");
    const char* const kNo = "Inside check for shouldLaunchJRXAsSLDLauncher: Returning false";
    if (session.runMode > JRXRunMode::ESD) {
        logger->trace("%s", kNo);
        return false;
    }
    std::string db;
    FileUtils::getSpecialFolderPath(kSkyloomUtilitiesFolder, db);
    // Short-circuits: an unknown folder, a failed append or a missing dxl.db all return false,
    // with nothing installed to defer to.
    if (db.empty() || !FileUtils::appendPathComponent(db, "dxl.db") || !FileUtils::pathExists(db)) {
        logger->info(
            "Inside check for shouldLaunchJRXAsSLDLauncher: SLD/dxl.db does not exist at location %s. "
            "Continue with installation",
            db.c_str());
        return false;
    }
    workflowManager.readSldVersions();
    const std::string installed = getInstalledSldVersion();
    if (installed.empty()) {
        logger->trace("%s", kNo);
        return false;
    }
    logger->info("Inside check for shouldLaunchJRXAsSLDLauncher: JRX %s and SLD %s", kVersion, installed.c_str());
    int own[4] = {0, 0, 0, 0};
    int other[4] = {0, 0, 0, 0};
    utilParseVersion(kVersion, own);
    utilParseVersion(installed, other);
    if (utilCompareVersions(own, other) == -1) {
        logger->info(
            "Inside check for shouldLaunchJRXAsSLDLauncher: JRX found of lower version. Launching "
            "SLD...");
        return true;
    }
    logger->trace("%s", kNo);
    return false;
}

void ApplicationFacade::setInstalledSldVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(versionMutex);
    installedSldVersion = version;
}

std::string ApplicationFacade::getInstalledSldVersion() const {
    std::lock_guard<std::mutex> lock(versionMutex);
    return installedSldVersion;
}
