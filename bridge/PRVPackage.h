// PRVPackage: one installed package as the install library's
// installed-package document lists it (an `installed_package_element` with
// its package id, name, target location and version), with the version split
// into its first four numbers.
//
// Thread safety: one object is used by one thread at a time.
#ifndef JRX_BRIDGE_PRVPACKAGE_H
#define JRX_BRIDGE_PRVPACKAGE_H

#include <cstdint>
#include <string>

namespace quil {
class Logger;
}

class PRVPackage {
public:
    PRVPackage();
    virtual ~PRVPackage();
    PRVPackage(const PRVPackage&) = delete;
    PRVPackage& operator=(const PRVPackage&) = delete;

    // Fills the record from the XML text of one `installed_package_element`.
    // False, with a debug line saying what was missing, when the text does not
    // parse or lacks the package id, name, target location or version (the
    // fields read before the missing one are kept).
    bool initWithXML(const std::string& xml);

    const std::string& getVersion() const { return version; }
    const std::string& getName() const { return name; }

    // The next dot-separated number of `version` from `pos`, read as atoi
    // reads (leading digits, none gives 0); `pos` moves just past the dot (or
    // one past the end). At or past the end: 0 and `pos` unchanged.
    static int nextVersionComponent(const std::string& version, size_t& pos);

    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t build = 0;
    std::string version;
    std::string packageId;
    std::string name;
    std::string targetLocation;

private:
    quil::Logger* logger;
};

#endif
