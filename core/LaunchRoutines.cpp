// The launching routines of the entry point's roles, on the run's session
// record: the relaunch list of the parent, the launch of the desktop
// application after the elevated child's success. The launcher role's
// routine lives with its wake-up (LauncherEvent.cpp).
#include <string>
#include <vector>

#include "bridge/SLDLaunch.h"
#include "core/ApplicationFacade.h"
#include "core/WorkflowManager.h"

bool buildUpdateModeArguments(int argc, const char* const* argv, std::vector<std::string>& out) {
    return SLDLaunch::buildUpdateModeArguments(ApplicationFacade::getInstance()->getSessionProxy(), argc, argv, out,
                                               SLDLaunch::Environment::real());
}

int launchSLDCInSLMMode(int argc, const char* const* argv) {
    return SLDLaunch::launchSLDCInSLMMode(ApplicationFacade::getInstance()->getSessionProxy(), argc, argv,
                                          SLDLaunch::Environment::real());
}
