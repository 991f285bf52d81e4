// PRVVersionComparator: reads the install library's installed-package
// document into PRVPackage records keyed by package name, including the
// packages that the older application manager's library lists (merged under
// `SLDC_Package_Installation_Info`).
//
// The parse operations fill a map that the caller passes in; the caller owns
// the records put there and deletes them. When a later element of the same
// name replaces a record in that map, the replaced record is deleted.
//
// Thread safety: one object is used by one thread at a time.
#ifndef JRX_BRIDGE_PRVVERSIONCOMPARATOR_H
#define JRX_BRIDGE_PRVVERSIONCOMPARATOR_H

#include <map>
#include <string>

#include "bridge/PRVPackage.h"

namespace quil {
class Logger;
}

typedef std::map<std::string, PRVPackage*> PRVPackageMap;

class PRVVersionComparator {
public:
    PRVVersionComparator();
    // Deletes the records of its own maps (clearPackages).
    virtual ~PRVVersionComparator();
    PRVVersionComparator(const PRVVersionComparator&) = delete;
    PRVVersionComparator& operator=(const PRVVersionComparator&) = delete;

    // Reads the `installed_package_element` children of the document's root
    // into `packages` (source is a file path when isFile, else the text). False
    // when the document does not parse, lists no package, or an element lacks
    // a field (the records read before it stay in the map).
    bool parseInstalledPackagesXml(const std::string& source, bool isFile, PRVPackageMap& packages);

    // The root's packages as parseInstalledPackagesXml reads them (its result
    // ignored), then the older manager's packages merged under
    // `SLDC_Package_Installation_Info`. False only when the document does not
    // parse or an element of the merged list is invalid.
    bool loadInstalledPackages(const std::string& source, bool isFile, PRVPackageMap& packages);

    // Deletes every record of the comparator's own maps and empties them.
    void clearPackages();

private:
    // Reads the elements that `query` selects into `packages`; an empty
    // selection gives emptyResult.
    bool readElements(const std::string& source, bool isFile, const char* query, bool emptyResult,
                      PRVPackageMap& packages);

    PRVPackageMap installedPackages;
    PRVPackageMap sldcPackages;
    quil::Logger* logger;
};

#endif
