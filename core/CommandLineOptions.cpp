// The option handling of the elevated process: copies the parsed options into
// the session record, decides the run mode from the options and from what
// lies beside the bundle, and sets the first workflow state.
#include <map>
#include <string>

#include "core/WorkflowManager.h"
#include "core/session/JRXSessionProxy.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

namespace {

const int kProgramFolder = 17;  // the folder that holds the bundle

// Gives true only when the path exists and is a directory, so a plain file named "payloads" or
// "packages" does not count as media.
bool isFolder(const std::string& path) {
    bool folder = false;
    return FileUtils::pathExistsWithType(path, folder) && folder;
}

}  // namespace

// Applies the options first, so that the repair, update and autoUpdate values are known when the
// run mode is chosen, and the silent flag is known when the first state is set. With no session it
// changes nothing.
void WorkflowManager::applyCommandLineOptions() {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return;

    // Kept local rather than in the session: it only steers the run-mode choice below, while
    // "update" also turns silent on.
    bool update = false;
    for (const auto& option : session->commandLine.getArguments()) {
        const std::string& key = option.first;
        const std::string& value = option.second;
        if (key == "mode") {
            // The values are compared exactly and case-sensitively: "--mode=Silent" or an unknown
            // mode leaves every flag at its default.
            if (value == "silent") {
                session->silent = true;
            } else if (value == "update") {
                session->silent = true;
                update = true;
            } else if (value == "repair") {
                session->repair = true;
            }
        } else if (key == "shouldLaunchSLD") {
            // Any value but the exact text "false" turns the launch on, including "False" and an
            // empty value.
            session->shouldLaunchSld = (value != "false");
        } else if (key == "ignoreJRXLock") {
            // Only "1" sets the flag; "true" is ignored, and nothing here clears it.
            if (value == "1") {
                logAt(quil::LEVEL_TRACE, "Argument ignoreJRXLock is passed with value 1");
                session->ignoreJrxLock = true;
            }
        } else if (key == "prvHelperPipeName") {
            session->prvHelperPipeName = value;
        } else if (key == "workflowId") {
            session->workflowId = value;
        } else if (key == "jrxInstallerWorkflowID") {
            session->jrxInstallerWorkflowID = value;
        } else if (key == "userGuid") {
            session->userGuid = value;
        } else if (key == "slmInputXmlPath") {
            session->slmInputXmlPath = value;
        } else if (key == "applicationXmlPath") {
            session->applicationXmlPath = value;
        } else if (key == "autoUpdate") {
            // Only the exact text "true" counts, so "--autoUpdate=yes" gives false.
            session->autoUpdate = (value == "true");
        }
    }

    std::string folder;
    std::string payloads;
    std::string packages;
    // When the folder cannot be found or the paths cannot be built, the run mode is left as it was
    // and no applicationXmlPath is overwritten.
    if (FileUtils::getSpecialFolderPath(kProgramFolder, folder)) {
        payloads = folder;
        packages = folder;
        if (FileUtils::appendPathComponent(payloads, "payloads") &&
            FileUtils::appendPathComponent(packages, "packages")) {
            const bool hasPayloads = isFolder(payloads);
            const bool hasPackages = isFolder(packages);
            // The first matching branch wins. Repair beats update, and update beats the media, so
            // "--mode=update" with both folders present still gives SELF_UPDATE.
            if (session->repair) {
                session->runMode = JRXRunMode::REPAIR;
                logAt(quil::LEVEL_INFO, "JRX launched in REPAIR mode");
            } else if (update && session->autoUpdate) {
                session->runMode = JRXRunMode::AUTO_UPDATE;
                logAt(quil::LEVEL_INFO, "JRX launched in AUTO-UPDATE mode");
            } else if (update) {
                session->runMode = JRXRunMode::SELF_UPDATE;
                logAt(quil::LEVEL_INFO, "JRX launched in SELF-UPDATE mode");
            } else if (hasPackages && hasPayloads) {
                session->runMode = JRXRunMode::PRODUCT_MEDIA;
                logAt(quil::LEVEL_INFO, "JRX launched in PRODUCT-MEDIA mode");
            } else if (hasPackages) {
                session->runMode = JRXRunMode::ESD;
                logAt(quil::LEVEL_INFO, "JRX launched in ESD mode");
                // This replaces any path given with --applicationXmlPath. A folder of /t/esd gives
                // /t/esd/packages/ApplicationInfo.xml.
                session->applicationXmlPath = folder + "/packages/" + "ApplicationInfo.xml";
            } else {
                session->runMode = JRXRunMode::LEGACY;
                logAt(quil::LEVEL_INFO, "JRX launched in LEGACY mode");
            }
        }
    }

    // Silent is set by both "silent" and "update", so both start at SYSTEM_CHECK; repair stays
    // non-silent and starts at INIT_SCREEN.
    session->workflowState = session->silent ? WorkflowState::SYSTEM_CHECK : WorkflowState::INIT_SCREEN;
}
