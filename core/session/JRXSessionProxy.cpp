/*
 * Manages the lifetime of one run's session record. init() stamps the start time, creates the
 * run's work folder and the helper's channel object, and loads the dictionary. The destructor
 * removes the run's own application XML and the work folder, then deletes the channel object.
 * openApplicationXml() chooses which file owners are accepted before it hands the path to
 * OwnedFile::openForReading.
 */
#include "core/session/JRXSessionProxy.h"

#include <ctime>
#include <unistd.h>
#include <vector>

#include "core/support/OwnedFile.h"
#include "core/support/PlatformWrappers.h"
#include "util/CommBridgeImpl.h"

// The constructor stamps startTime and init() stamps it again, so after init() the value counts
// from init().
JRXSessionProxy::JRXSessionProxy() : commBridge(nullptr), startTime(static_cast<long long>(::time(nullptr))) {}

JRXSessionProxy::~JRXSessionProxy() {
    // The install-library holder is process-wide and not owned here, so it is only cleared, never
    // deleted.
    dxlHelper = nullptr;
    const int mode = runMode.load();
    if (mode == JRXRunMode::LEGACY || mode == JRXRunMode::AUTO_UPDATE || mode == JRXRunMode::REPAIR) {
        // In modes 1 and 2 the application XML belongs to the media. Otherwise
        // only the run's own download is removed: a path from the command line
        // or from the desktop application names someone else's file.
        if (isRemovableApplicationXml(applicationXmlPath)) OwnedFile::removeTree(applicationXmlPath);
    }
    if (!tempWorkFolder.empty()) {
        OwnedFile::removeTree(tempWorkFolder);
    }
    delete commBridge;
    commBridge = nullptr;
}

bool JRXSessionProxy::init() {
    startTime = static_cast<long long>(::time(nullptr));
    std::string folder;
    if (!createTempWorkFolder(folder)) return false;
    tempWorkFolder = folder;
    // The channel object is made only once, even if init() runs again; the destructor deletes it.
    if (!commBridge) commBridge = new CommBridgeImpl();
    return utils.loadDictionary();
}

void JRXSessionProxy::parseCommandLine(int argc, char** argv) {
    commandLine.parse(argc, argv);
}

std::string JRXSessionProxy::downloadedApplicationXmlPath() const {
    // Example: a work folder "/tmp/w" gives "/tmp/w/applications.xml".
    return tempWorkFolder.empty() ? std::string() : tempWorkFolder + "/applications.xml";
}

bool JRXSessionProxy::isRemovableApplicationXml(const std::string& path) const {
    return !path.empty() && path == downloadedApplicationXmlPath();
}

int JRXSessionProxy::openApplicationXml(const std::string& path, std::string* why) const {
    std::vector<uid_t> owners;
    // For the run's own download, only this process's effective user is accepted as owner. For any
    // other path the accepted owners are: the console user when one is found, root only in ESD
    // mode, and the effective user only when it is not root. For example, a root run outside ESD
    // with no console user passes an empty owner list.
    if (!path.empty() && path == downloadedApplicationXmlPath()) {
        owners.push_back(::geteuid());
    } else {
        const OwnedFile::Owner console = OwnedFile::consoleUser();
        if (console.valid) owners.push_back(console.uid);
        if (runMode.load() == JRXRunMode::ESD) owners.push_back(0);
        if (::geteuid() != 0) owners.push_back(::geteuid());
    }
    return OwnedFile::openForReading(path, owners, why);
}
