/*
 * Builds the descriptor's XML text by parsing an empty ClientAppDescriptor element and appending
 * the three fields to it as children. toXML returns false as soon as any step fails.
 */
#include "telemetry/ClientAppDescriptor.h"

#include "util/XMLParser.h"

bool ClientAppDescriptor::toXML(std::string& xml) const {
    XMLParser parser;
    TVNode root = nullptr;
    bool ok = parser.initWithXMLString("<ClientAppDescriptor/>") && parser.getRootNode(&root) && root;
    ok = ok && parser.addChildToNode("clientAppName", clientAppName, root);
    ok = ok && parser.addChildToNode("clientAppVersion", clientAppVersion, root);
    ok = ok && parser.addChildToNode("etsPrefix", etsPrefix, root);
    return ok && parser.getXMLString(xml);
}
