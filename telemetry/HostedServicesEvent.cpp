/*
 * Holds an event's parameter edits and its XML writing. setParameter keeps each name once by
 * erasing the first earlier match before appending, so setting a name again moves it to the end.
 * hasParameter treats an empty value as absent. toXML parses an empty root element with XMLParser,
 * adds the non-empty fields and then the parameter block, and prints the tree.
 */
#include "telemetry/HostedServicesEvent.h"

#include <cstring>

#include "util/XMLParser.h"

namespace DIVOzivozuva {

bool HostedServicesEvent::setParameter(const char* name, const char* value) {
    if (!name || !value) return false;
    // The loop stops at the first match because erasing invalidates the iterator. For example,
    // [(a,1),(b,2)] after setParameter("a","3") becomes [(b,2),(a,3)].
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (it->first == name) {
            parameters.erase(it);
            break;
        }
    }
    parameters.emplace_back(name, value);
    return true;
}

bool HostedServicesEvent::hasParameter(const char* name) const {
    if (!name) return false;
    for (const auto& p : parameters)
        if (p.first == name && !p.second.empty()) return true;
    return false;
}

bool HostedServicesEvent::toXML(std::string& xml) const {
    XMLParser parser;
    TVNode root = nullptr;
    // The root comes from parsing a one-element document. If parsing fails or no root is returned,
    // xml is left untouched and the result is false.
    if (!parser.initWithXMLString("<HostedServicesEvent/>") || !parser.getRootNode(&root) || !root) return false;
    // Pairs of element name and member pointer, in output order; reordering this table reorders
    // the XML.
    const std::pair<const char*, const std::string*> fields[] = {{"eventGuid", &eventGuid},
                                                                 {"eventDts", &eventDts},
                                                                 {"eventCode", &eventCode},
                                                                 {"eventSubCode", &eventSubCode},
                                                                 {"eventSource", &eventSource},
                                                                 {"userGuid", &userGuid},
                                                                 {"eventReqActionCode", &eventReqActionCode},
                                                                 {"userTID", &userTID},
                                                                 {"blob", &blob}};
    for (const auto& field : fields) {
        // An empty field produces no element, so an empty string and an unset field give the same
        // output.
        if (!field.second->empty()) parser.addChildToNode(field.first, *field.second, root);
    }
    TVNode data = nullptr;
    // eventParamData is added even when there are no parameters, which gives an empty element.
    if (!parser.addChildToNode("eventParamData", "", root, &data) || !data) return false;
    for (const auto& p : parameters) {
        TVNode param = nullptr;
        // A parameter whose element cannot be made is left out.
        if (!parser.addChildToNode("eventParam", p.second, data, &param) || !param) continue;
        // The parameter's name becomes an attribute, and its value is the element text.
        parser.addAttributeToNode(param, "name", p.first);
    }
    return parser.getXMLString(xml);
}

}  // namespace DIVOzivozuva
