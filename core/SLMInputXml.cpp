// The input XML for the desktop application of a customised installer: what
// the application is to show, written from the product information.
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/WorkflowManager.h"
#include "core/session/JRXSessionProxy.h"
#include "core/support/OwnedFile.h"
#include "core/support/PlatformWrappers.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

namespace {

// An elevated process writes the file only directly in /tmp, where the
// parent process puts it: the path comes from the command line, and root
// must not create files wherever an argument points.
bool isAllowedLocation(const std::string& path) {
    if (::geteuid() != 0) return true;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return false;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    char resolvedFolder[PATH_MAX];
    char resolvedTmp[PATH_MAX];
    if (!::realpath(folder.c_str(), resolvedFolder) || !::realpath("/tmp", resolvedTmp)) return false;
    return std::string(resolvedFolder) == resolvedTmp;
}

}  // namespace

bool WorkflowManager::createSLMInputXmlFromProductXml(std::string& path) {
    logAt(quil::LEVEL_DEBUG, "Method Entry: createSLMInputXmlFromProductXml");
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return false;

    XMLParser xml;
    if (!xml.initWithXMLString("<product_info></product_info>")) {
        logAt(quil::LEVEL_WARN, "Could not make root node with initWithString");
        return false;
    }
    TVNode root = nullptr;
    if (!xml.getRootNode(&root) || !root) {
        logAt(quil::LEVEL_WARN, "Not able to retrieve rootnode of uriInfoXml");
        return false;
    }
    const ProductInfo& info = session->productInfo;
    if (info.isCustomized()) {
        xml.addChildToNode("SAPCode", info.getSAPCode(), root);
        xml.addChildToNode("productVersion", info.getProductVersion(), root);
        xml.addChildToNode("actionList", info.getActionList(), root);
    } else {
        xml.addChildToNode("appletID", info.getAppletID(), root);
        xml.addChildToNode("appletVersion", info.getAppletVersion(), root);
    }
    xml.addChildToNode("locale", info.getLocale(), root);

    // The caller may pass the session's own field; work on a copy.
    const std::string given = session->slmInputXmlPath;
    std::string target;
    if (!given.empty()) {
        target = given;
    } else {
        if (!getTempFolder(target)) {
            logAt(quil::LEVEL_FATAL, "Not able to get temp folder path on the system");
            return false;
        }
        std::string guid;
        if (!createGuidString(guid) || guid.empty()) {
            logAt(quil::LEVEL_FATAL, "Not able to get guid for launch XML Name");
            return false;
        }
        target += guid;
    }
    path = target;

    // The file lies in a folder others can write and may be written by root:
    // it is written only as this program's own regular file (no link
    // followed, no other user's file overwritten), readable by all and given
    // to the console user, who runs the desktop application that reads it.
    std::string text;
    std::string error;
    if (!isAllowedLocation(target) || !xml.getXMLString(text) ||
        !OwnedFile::write(target, text, 0644, OwnedFile::consoleUser(), &error)) {
        logAt(quil::LEVEL_WARN, "Could not write xml at path=\"%s\"", target.c_str());
        return false;
    }
    logAt(quil::LEVEL_INFO, "successfully written input xml at path=\"%s\"", target.c_str());
    return true;
}
