/*
 * Parses an action element into the fields ActionBase keeps, sequence number first and data pairs
 * after; each failure logs one warning tagged Action and returns false before later parts are
 * read.
 */
#include "pdm/assets/ActionBase.h"

#include <map>

#include "pdm/assets/AssetNumbers.h"
#include "pdm/assets/PDMLogger.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {
const char kTag[] = "Action";
}

bool ActionBase::initFromXML(const std::string& xml) {
    quil::Logger* log = PDMLogger::instance()->get();
    XMLParser parser;
    if (!parser.initWithXMLString(xml)) {
        if (log) log->warn(kTag, "Could not initialize the action xml");
        return false;
    }

    std::string text;
    if (!parser.stringValueForXQuery("//action/sequence_no", text)) {
        if (log) log->warn(kTag, "Sequence number could not be determined for action");
        return false;
    }
    uint32_t number = 0;
    // Text such as "none", "-1" or 4294967297 fails parsing and ends here, as does 0, so a
    // successful read never stores 0.
    if (!parseSequenceNumber(text, number) || number == 0) {
        if (log) log->warn(kTag, "Invalid sequence number specified for action");
        return false;
    }
    sequenceNumber = number;

    unsigned count = 0;
    TVNodeList list = parser.getNodeListForXQuery("//action/action_data/data", &count);
    for (unsigned i = 0; i < count; ++i) {
        std::map<std::string, std::string> children =
            parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i)));
        auto key = children.find("key");
        // A data element without a key child adds nothing; one without a value child is kept with
        // an empty value.
        if (key == children.end()) continue;
        auto value = children.find("value");
        // The multimap keeps every duplicate key rather than only the first or last.
        data.emplace(key->second, value == children.end() ? std::string() : value->second);
    }
    return true;
}

int32_t ActionBase::getErrorCode() {
    return errorCode;
}

uint32_t ActionBase::getSequenceNumber() {
    return sequenceNumber;
}

ActionBase::~ActionBase() = default;

}  // namespace PackageDownloadManager
}  // namespace tarvo
