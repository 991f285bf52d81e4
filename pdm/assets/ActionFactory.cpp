/*
 * Chooses the action class from the element's name and lets that class read the rest of the
 * element; only the exact name "extract" is known.
 */
#include "pdm/assets/ActionFactory.h"

#include "pdm/assets/ExtractAction.h"
#include "pdm/assets/PDMLogger.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

namespace tarvo {
namespace PackageDownloadManager {

ActionFactory::~ActionFactory() = default;

std::unique_ptr<ActionBase> ActionFactory::create(const std::string& actionXml) {
    XMLParser parser;
    // Text that is not XML, or has no name, yields null with no log line.
    if (!parser.initWithXMLString(actionXml)) return nullptr;
    std::string name;
    if (!parser.stringValueForXQuery("//action/name", name)) return nullptr;
    std::string type;
    parser.stringValueForXQuery("//action/type", type);

    quil::Logger* log = PDMLogger::instance()->get();
    if (name == "extract") {
        std::unique_ptr<ActionBase> action(new ExtractAction());
        if (!action->initFromXML(actionXml)) {
            // A refused extract element logs twice: initFromXML's own reason, then this line.
            if (log) log->warn("", "The action initialization failed");
            return nullptr;
        }
        return action;
    }
    // Any other name, a different case included, is logged as an error.
    if (log) {
        log->error("", "The action name %s does not correspond to any action type", name.c_str());
    }
    return nullptr;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
