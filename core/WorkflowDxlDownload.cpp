// Choosing the install library the run will use and putting it in place: a
// library beside the installer wins; otherwise the newer of the installed
// copy and the one the package service offers, the installed one copied, the
// offered one downloaded as a package.
#include <memory>
#include <string>
#include <vector>

#include "core/JRXErrorCode.h"
#include "core/PackageDownload.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "pdm/assets/PDMLogger.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/StringUtils.h"
#include "util/XMLParser.h"

using namespace tarvo::PackageDownloadManager;

// Defined with the applications-XML download.
std::string packageServiceApiKey();

namespace {

// The library name looked for beside the installer, under Hearthset/Core, in the work folder and
// in a downloaded package folder.
const char* const kDxlName = "TarvoDXL.dylib";
// 100,000 microseconds, so the download is polled ten times a second.
const unsigned kPollMicros = 100000;

}  // namespace

// Returns true when a library is in place and the state is VALIDATE_DXL: found beside the
// installer, copied from an installed copy not older than the offer, or downloaded. Returns false
// on failure and on cancel. It also returns false after a failed download falls back on the
// installed copy, though the state then still becomes VALIDATE_DXL.
bool WorkflowManager::compareAndDownloadDXL(int& errorCode) {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return false;
    logAt(quil::LEVEL_INFO, "compareAndDownloadDXL entered");

    std::string beside;
    if (!getSpecialFolder(kSpecialFolderProgramLocation, beside)) return false;
    FileUtils::getParentFolder(beside);
    FileUtils::appendPathComponent(beside, kDxlName);
    // dxlPath is set before the existence check; the paths below overwrite it.
    dxlPath = beside;
    if (FileUtils::pathExists(dxlPath)) {
        logAt(quil::LEVEL_ERROR, "DXL parallel to self path found, hence loading");
        session->workflowState = WorkflowState::VALIDATE_DXL;
        return true;
    }

    // The DADAR folder is emptied and recreated, so .dxlx markers from an earlier pass cannot sway
    // the package-folder choice below.
    std::string workFolder = session->tempWorkFolder;
    FileUtils::appendPathComponent(workFolder, "DADAR");
    if (FileUtils::pathExists(workFolder)) FileUtils::deleteDirectory(workFolder, true, false, logger);
    FileUtils::createDirectory(workFolder, false, logger);

    int offered[4] = {0, 0, 0, 0};
    if (applicationXml) {
        std::string text;
        if (applicationXml->stringValueForXQuery("/application/packageSets/packageSet/packages/package/version", text))
            utilParseVersion(text, offered);
    }

    std::string installedCopy;
    const bool haveFolder = getSpecialFolder(kSpecialFolderHearthset, installedCopy);
    if (haveFolder) {
        FileUtils::appendPathComponent(installedCopy, "Core");
        FileUtils::appendPathComponent(installedCopy, kDxlName);
    }
    const bool installedExists = haveFolder && FileUtils::pathExists(installedCopy);
    int installed[4] = {0, 0, 0, 0};
    if (installedExists) {
        if (!FileUtils::GetDynamicLibraryVersion(installedCopy, installed, logger)) {
            logAt(quil::LEVEL_ERROR, "Failed to get the DXL version from location: %s", installedCopy.c_str());
            for (int& part : installed) part = 0;
        }
    } else {
        logAt(quil::LEVEL_INFO, "DXL is not present at location: %s", installedCopy.c_str());
    }
    logAt(quil::LEVEL_INFO, "machineVersion %d.%d.%d.%d,serverVersion %d.%d.%d.%d ", installed[0], installed[1],
          installed[2], installed[3], offered[0], offered[1], offered[2], offered[3]);

    std::string copied = workFolder;
    FileUtils::appendPathComponent(copied, kDxlName);

    if (utilCompareVersions(installed, offered) >= 0) {
        dxlPath = copied;
        if (!FileUtils::copyFile(installedCopy, dxlPath, false, 0, 0, logger)) {
            logAt(quil::LEVEL_INFO, "failed to copy dxl library from machine to %s", dxlPath.c_str());
            reportError(JRX_ERROR_FILE_COPY, false, false);
            return false;
        }
        logAt(quil::LEVEL_INFO, "DXL dll is latest on machine");
        session->workflowState = WorkflowState::VALIDATE_DXL;
        return true;
    }

    PDMLogger::instance()->set(pdmLogger, "PDM");
    PDMInitiatorInfo info;
    info.initiatorType = PDM_INITIATOR_MANIFEST_URL;
    if (applicationXml) {
        applicationXml->stringValueForXQuery("/application/packageSets/packageSet/packages/package/manifestUrl",
                                             info.initiatorUrl);
        if (!info.initiatorUrl.empty() && info.initiatorUrl[0] == '/') {
            std::string secure;
            applicationXml->stringValueForXQuery("/application/cdn/secure", secure);
            info.initiatorUrl = secure + info.initiatorUrl;
        }
    }
    // The package lands in the work folder, where the marker search below looks for the library.
    info.operationUrl = workFolder;
    info.validateSignature = false;
    info.intercept = this;
    info.preferences.customHeaders["x-api-key"] = packageServiceApiKey();
    // Proxy credentials are passed only when a user name is set.
    const std::string proxyUser = session->proxyUserName.get();
    if (!proxyUser.empty()) {
        info.preferences.proxyUserName = proxyUser;
        info.preferences.proxyPassword = session->proxyPassword.get();
    }

    std::unique_ptr<PackageDownload> download = createPackageDownload();
    // Not started: reported as a download failure, so the state does not
    // try again on every pass for ever.
    if (download->init(&info) != 0) {
        logAt(quil::LEVEL_ERROR, "Failed to initialize DADAR asset downloader");
        errorCode = JRX_ERROR_DOWNLOAD;
        reportError(JRX_ERROR_DOWNLOAD, false, false);
        return false;
    }
    if (download->run() != 0) {
        logAt(quil::LEVEL_ERROR, "Failed to download DADAR asset");
        errorCode = JRX_ERROR_DOWNLOAD;
        reportError(JRX_ERROR_DOWNLOAD, false, false);
        return false;
    }

    logAt(quil::LEVEL_INFO, "Downloading latest DADAR");
    PDMStatus status(0, true, "");
    bool complete = false;
    // Tells an idle download that has not yet started apart from one that went idle after running;
    // only the latter ends the loop.
    bool seenActive = false;
    for (;;) {
        PDMProgress progress;
        download->getProgress(&progress);
        download->getStatus(&status);
        const int state = progress.stateBits;
        bool done = false;
        if (state == PDM_STATE_COMPLETE) {
            logAt(quil::LEVEL_INFO, "PDM successfully downloaded DXL");
            complete = true;
            done = true;
        } else if (state == PDM_STATE_FAILED) {
            errorCode = workflowErrorForPdmStatus(status.code);
            logAt(quil::LEVEL_ERROR, "PDM stopped with fatal error in downloading DXL with error %d", status.code);
            done = true;
        } else if (state == PDM_STATE_PAUSED_RETRYABLE) {
            // Outside update mode a retryable pause is final, and its status is mapped to the
            // error code.
            if (session->runMode != JRXRunMode::AUTO_UPDATE) {
                errorCode = workflowErrorForPdmStatus(status.code);
                done = true;
            } else {
                // In update mode the decision rules. None ends the loop with the mapped error,
                // QuitDeclined or Continue resumes, and Quit cancels. Any other value, such as
                // Pending, keeps polling.
                int decision = session->userDecision.load();
                if (decision == UserDecision::None) {
                    errorCode = workflowErrorForPdmStatus(status.code);
                    logAt(quil::LEVEL_ERROR, "Failed to download DXL. PDM error code:%d. DXL Error Code: %d",
                          status.code, errorCode);
                    done = true;
                } else if (decision == UserDecision::QuitDeclined || decision == UserDecision::Continue) {
                    // Taken once: a decision written meanwhile is kept.
                    if (session->userDecision.compare_exchange_strong(decision, UserDecision::None)) {
                        // Proxy credentials from the session replace those in a copy of the
                        // preferences. Without a user name, the download resumes with its original
                        // preferences.
                        const std::string user = session->proxyUserName.get();
                        if (!user.empty()) {
                            DLEPrefStruct preferences = info.preferences;
                            preferences.proxyUserName = user;
                            preferences.proxyPassword = session->proxyPassword.get();
                            download->setPreferences(&preferences);
                        }
                        download->resume();
                    }
                } else if (decision == UserDecision::Quit) {
                    download->cancel();
                    done = true;
                }
            }
        } else if (state == PDM_STATE_IDLE && seenActive) {
            // Cancelled from elsewhere: nothing will change any more.
            done = true;
        }
        // Set after the checks, so an idle state on the first poll does not end the loop.
        if (state != PDM_STATE_IDLE) seenActive = true;
        // The window's close box and Quit are answered while the download
        // runs, not once it has ended.
        if (!done && quitRequestedDuringDownload()) {
            download->cancel();
            errorCode = JRX_ERROR_CANCELLED;
            return false;
        }
        // The pause also runs on the final pass, before the break.
        pause(kPollMicros);
        if (done) break;
    }
    // The status is read once more after the loop, so a late code reaches the checks below.
    download->getStatus(&status);
    download.reset();

    logAt(quil::LEVEL_INFO, "Downloading status %d", session->userDecision.load());
    // After a Quit in update mode the run ends, whatever the download's outcome.
    if (session->userDecision == UserDecision::Quit && session->runMode == JRXRunMode::AUTO_UPDATE) {
        session->workflowState = WorkflowState::TERMINATE;
        return false;
    }

    if (complete && status.code == 0) {
        std::vector<std::string> packages;
        FileUtils::findFilesWithExtension(workFolder, "dxlx", packages, true);
        std::string folder = workFolder;
        // Exactly one .dxlx marker names the package folder. Zero markers, or two such as p0 and
        // p1, leave work/TarvoDXL.dylib.
        if (packages.size() == 1) {
            folder = packages[0];
            FileUtils::getParentFolder(folder);
        }
        FileUtils::appendPathComponent(folder, kDxlName);
        dxlPath = folder;
        session->workflowState = WorkflowState::VALIDATE_DXL;
        return true;
    }
    // An unset error, or one without a code, gets the mapping of the status, with 0 treated as -1,
    // which maps to 201.
    if (errorCode == 0 || errorCode == kJrxErrorWithoutCode)
        errorCode = workflowErrorForPdmStatus(status.code == 0 ? -1 : status.code);

    // The download failed: fall back on the installed copy.
    dxlPath = copied;
    if (installedExists) {
        if (FileUtils::copyFile(installedCopy, dxlPath, false, 0, 0, logger)) {
            logAt(quil::LEVEL_INFO, "DXL dll is latest on machine");
            // The state moves on to validation, but false is returned to signal that the download
            // itself failed.
            session->workflowState = WorkflowState::VALIDATE_DXL;
            return false;
        }
        logAt(quil::LEVEL_INFO, "failed to copy dxl library from machine to %s", dxlPath.c_str());
        reportError(JRX_ERROR_FILE_COPY, false, false);
        return false;
    }
    logAt(quil::LEVEL_INFO, "DXL doesn't exist at path %s", dxlPath.c_str());
    reportError(JRX_ERROR_DOWNLOAD, false, false);
    return false;
}
