// Loading the install library for the run, and the package download
// callback.
#include <cstdio>
#include <string>

#include "bridge/DXLHelperInterface.h"
#include "bridge/InstalledPackages.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "pdm/PDMProgress.h"
#include "pdm/PDMStatus.h"
#include "platform/DescriptorPath.h"
#include "platform/ProcessInfo.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

using namespace tarvo::PackageDownloadManager;

namespace {
const char* const kDxlName = "TarvoDXL.dylib";
}  // namespace

bool WorkflowManager::getSpecialFolder(int id, std::string& path) {
    return FileUtils::getSpecialFolderPath(id, path);
}

bool WorkflowManager::isBeingTraced() {
    return platform::ProcessInfo::isBeingTraced();
}

bool WorkflowManager::getInstalledPackagesXml(const std::string& folder, bool coreSubfolder, std::string& xml) {
    // The flag also merges in the older application manager's packages.
    return ::getInstalledPackagesXml(folder, xml, coreSubfolder);
}

bool WorkflowManager::loadDxl() {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return false;
    std::string path;
    if (isBeingTraced()) {
        // The development layout of folders.
        std::string holder;
        if (!getSpecialFolder(kSpecialFolderProgramParent, holder)) return false;
        std::string above = holder;
        FileUtils::getParentFolder(above);
        FileUtils::appendPathComponent(above, "Core");
        FileUtils::appendPathComponent(above, kDxlName);
        if (FileUtils::pathExists(above)) {
            path = above;
        } else {
            path = holder;
            FileUtils::appendPathComponent(path, kDxlName);
        }
    } else {
        const int mode = session->runMode;
        if (mode == JRXRunMode::LEGACY || mode == JRXRunMode::AUTO_UPDATE || mode == JRXRunMode::REPAIR) {
            path = dxlPath;
        } else if (mode == JRXRunMode::ESD) {
            std::string bundle;
            if (!getSpecialFolder(kSpecialFolderProgramLocation, bundle)) return false;
            FileUtils::getParentFolder(bundle);
            FileUtils::appendPathComponent(bundle, "resources");
            FileUtils::appendPathComponent(bundle, kDxlName);
            path = bundle;
        }
    }
    logAt(quil::LEVEL_INFO, "Loading dxl at path %s", path.c_str());
    if (path.empty()) return false;

    // Only a library whose signer was checked is loaded, and it is loaded
    // through the descriptor that was checked. A path other than the one the
    // validation state checked (the debugger's layout, the media's copy) is
    // checked here.
    if (!platform::descriptorIsFile(verifiedDxlFd, path)) {
        std::string chain;
        if (!getSignerChain(path, chain)) {
            logAt(quil::LEVEL_ERROR, "could not get the CANameChain of the library %s", path.c_str());
            return false;
        }
        if (!isMakerSigned(chain)) {
            logAt(quil::LEVEL_ERROR,
                  "DXL Validation Failed:Process certificate didnt match to Tarvo certificate! CANameChain: %s",
                  chain.c_str());
            return false;
        }
    }
    if (verifiedDxlFd < 0) return false;

    DXLHelperInterface* helper = session->dxlHelper.load();
    if (!helper) {
        helper = getDXLHelperInterface();
        session->dxlHelper = helper;
    }
    return helper->load(platform::descriptorPath(verifiedDxlFd));
}

int WorkflowManager::notify(const int* kind, void* payload, int size) {
    (void)size;
    if (!kind) return 0;
    if (*kind == PDM_NOTIFY_PROGRESS && payload) {
        std::printf("Progress of PDM is %d\n", static_cast<const PDMProgress*>(payload)->percent);
        std::fflush(stdout);
    } else if (*kind == PDM_NOTIFY_STATUS) {
        // Nothing reads it; the record is valid only during the call.
        lastPdmStatus = static_cast<PDMStatus*>(payload);
    }
    return 0;
}
