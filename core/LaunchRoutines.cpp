// Stand-ins for the launching routines of the entry point's roles (the
// relaunch list and the launch of the desktop application by the parent),
// which the bridge builds later. Each logs that it is not
// built; the relaunch list still carries every argument.
#include <string>
#include <vector>

#include "core/WorkflowManager.h"
#include "util/Logger.h"

namespace {

quil::Logger& routinesLogger() {
    static quil::Logger logger("JRX", "", "Download", "JRX", "JRXUtils");
    return logger;
}

void notBuilt(const char* what) { routinesLogger().error("JRXUtils", "%s is not built yet", what); }

}  // namespace

bool buildUpdateModeArguments(int argc, const char* const* argv, std::vector<std::string>& out) {
    notBuilt("buildUpdateModeArguments");
    for (int i = 0; i < argc && argv && argv[i]; ++i) out.push_back(argv[i]);
    return false;
}

int launchSLDCInSLMMode(int, const char* const*) {
    notBuilt("launchSLDCInSLMMode");
    return 0;
}
