/*
 * Reads package records from an installed-package XML document into a map that the caller passes
 * in, keyed by package name. Both public reads go through readElements, which parses the source
 * and builds one PRVPackage for each selected node. loadInstalledPackages runs it twice on the
 * same source, root list first, so a merged record replaces a root record of the same name.
 */
#include "bridge/PRVVersionComparator.h"

#include "util/Logger.h"
#include "util/XMLParser.h"

namespace {

// Selects only the direct children of the root; elements nested under the merged list are not
// matched by this query.
const char kRootPackages[] = "//package_installation_info/installed_package_element";
const char kMergedPackages[] = "//package_installation_info/SLDC_Package_Installation_Info/installed_package_element";

void deleteAll(PRVPackageMap& packages) {
    for (auto& entry : packages) delete entry.second;
    packages.clear();
}

}  // namespace

PRVVersionComparator::PRVVersionComparator()
    : logger(new quil::Logger("JRX", "", "Download", "JRX", "PRVVersionComparator")) {}

PRVVersionComparator::~PRVVersionComparator() {
    clearPackages();
    delete logger;
}

void PRVVersionComparator::clearPackages() {
    deleteAll(installedPackages);
    deleteAll(sldcPackages);
}

bool PRVVersionComparator::readElements(const std::string& source, bool isFile, const char* query, bool emptyResult,
                                        PRVPackageMap& packages) {
    XMLParser parser;
    const bool parsed = isFile ? parser.initWithXMLPath(source) : parser.initWithXMLString(source);
    if (!parsed) {
        logger->debug("Initialization failed for package xml file");
        return false;
    }
    unsigned count = 0;
    TVNodeList list = parser.getNodeListForXQuery(query, &count);
    if (!list || count == 0) return emptyResult;
    for (unsigned i = 0; i < count; ++i) {
        std::string xml;
        if (!parser.getNodeXMLStringOfNode(parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i)), xml))
            return false;
        PRVPackage* package = new PRVPackage();
        if (!package->initWithXML(xml)) {
            delete package;
            return false;
        }
        // operator[] inserts a null pointer for a new name, so slot is null the first time a name
        // appears and holds the earlier record on a repeat.
        PRVPackage*& slot = packages[package->getName()];
        // A later element of the same name takes the entry; the record it
        // replaces would otherwise be lost.
        if (slot && slot != package) delete slot;
        slot = package;
    }
    return true;
}

bool PRVVersionComparator::parseInstalledPackagesXml(const std::string& source, bool isFile, PRVPackageMap& packages) {
    return readElements(source, isFile, kRootPackages, false, packages);
}

bool PRVVersionComparator::loadInstalledPackages(const std::string& source, bool isFile, PRVPackageMap& packages) {
    // Its false result, for example for a document that lists packages only in the merged list, is
    // dropped. A parse failure still shows because the second read parses the same source again.
    parseInstalledPackagesXml(source, isFile, packages);
    return readElements(source, isFile, kMergedPackages, true, packages);
}
