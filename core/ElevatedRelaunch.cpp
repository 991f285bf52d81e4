#include "core/ElevatedRelaunch.h"

#include <string>
#include <vector>

#include "core/ApplicationFacade.h"
#include "core/EntryPoint.h"
#include "core/JRXErrorCode.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "platform/Bundle.h"
#include "platform/DisplayAccess.h"
#include "platform/Elevation.h"
#include "telemetry/EtsReporter.h"
#include "util/Logger.h"

namespace {

quil::Logger& utilsLogger() {
    static quil::Logger logger("JRX", "", "Download", "JRX", "JRXUtils");
    return logger;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isDisplayOption(const std::string& arg) {
    for (const char* key : {kDisplayOption, kDisplayAuthorityOption}) {
        const std::string prefix = std::string("--") + key + "=";
        if (arg.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

}  // namespace

int relaunchElevated(WorkflowManager& workflow, JRXSessionProxy& session, int count, const char* const* args) {
    quil::Logger& log = utilsLogger();
    log.info("Launching JRX in elevated mode");

    std::vector<std::string> childArgs;
    bool haveApplicationXml = false;
    for (int i = 1; i < count && args && args[i]; ++i) {
        const std::string arg = args[i];
        log.info("argv %d %s", i, arg.c_str());
        if (startsWith(arg, "--userGuid=")) {
            const std::string guid = arg.substr(11);
            if (!guid.empty()) session.userGuid = guid;
            log.info("Launching JRX in elevated mode userGuid %s", guid.c_str());
        }
        if (startsWith(arg, "--applicationXmlPath=")) {
            haveApplicationXml = true;
            const std::string path = arg.substr(21);
            if (!path.empty() && workflow.parseApplicationsXml(path)) workflow.readSldVersions();
        }
        // The display is handed over below, as this process sees it.
        if (isDisplayOption(arg)) continue;
        if (!startsWith(arg, "-psn_")) childArgs.push_back(arg);
    }

    if (!haveApplicationXml) {
        std::string productInfo;
        // Without its product information the installer is damaged: that is
        // a failure, not a success that goes on to launch the application.
        if (!workflow.getProductInfoXmlPath(productInfo)) return JRX_ERROR_FILE_CORRUPTED;
        session.productInfoXmlPath = productInfo;
        workflow.initProductInfo();
        workflow.downloadApplicationXml();
        if (workflow.parseApplicationsXml(session.applicationXmlPath)) workflow.readSldVersions();
        childArgs.push_back("--applicationXmlPath=" + session.applicationXmlPath);
    }

    // The elevation command gives the child none of this environment: the
    // display and the file with its cookie are handed over as options, and
    // nothing else of it.
    std::string display;
    std::string authority;
    if (platform::DisplayAccess::current(display, authority)) {
        childArgs.push_back(std::string("--") + kDisplayOption + "=" + display);
        childArgs.push_back(std::string("--") + kDisplayAuthorityOption + "=" + authority);
    }

    std::string executable;
    platform::Elevation::Outcome outcome;
    std::string error;
    if (!platform::Bundle::executablePath(executable) ||
        !platform::Elevation::runAndWait(executable, childArgs, outcome, &error)) {
        log.error("JRXUtils", "AuthorizationExecuteWithPrivileges failed with status: %d", -1);
        log.debug("%s", error.c_str());
        return JRX_ERROR_NO_ADMIN_PRIVILEGE;
    }
    if (!outcome.exited) {
        // A child ended by a signal did not succeed. Whether the rights were
        // granted before it ended cannot be told, so neither event is sent.
        log.debug("wait failed with error: child ended by signal %d", outcome.signal);
        return JRX_ERROR_NO_ADMIN_PRIVILEGE;
    }
    if (outcome.exitStatus == platform::Elevation::kDismissedStatus) {
        EtsReporter::getInstance()->sendAdminPrivilegesFailureEvent(&session);
        log.error("JRXUtils", "Authorization cancelled by user");
        return kElevationCancelledByUser;
    }
    if (outcome.exitStatus == platform::Elevation::kRefusedStatus) {
        EtsReporter::getInstance()->sendAdminPrivilegesFailureEvent(&session);
        log.error("JRXUtils", "Unable to copy authorization rights (%d)", outcome.exitStatus);
        return outcome.exitStatus;
    }
    // Only now is it known that the prompt granted the rights: the elevated
    // copy has run, whatever its own result.
    EtsReporter::getInstance()->sendAdminPrivilegesSuccessEvent(&session);
    log.debug("wait result: %d", outcome.exitStatus);
    return outcome.exitStatus;
}

int launchSelfElevated(int count, const char* const* args) {
    ApplicationFacade* facade = ApplicationFacade::getInstance();
    return relaunchElevated(*facade->getWorkflowManager(), *facade->getSessionProxy(), count, args);
}
