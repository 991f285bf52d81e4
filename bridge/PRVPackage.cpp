/*
 * Parses one installed-package XML record into its string fields, then splits the version into
 * four integers. initWithXML reads the fields in a fixed order and stops at the first one missing.
 * It then passes one shared cursor through four calls of nextVersionComponent.
 */
#include "bridge/PRVPackage.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/Logger.h"
#include "util/XMLParser.h"

// The logger is owned and deleted in the destructor, which is why copying is deleted.
PRVPackage::PRVPackage() : logger(new quil::Logger("JRX", "", "Download", "JRX", "PRVVersion")) {}

PRVPackage::~PRVPackage() {
    delete logger;
}

bool PRVPackage::initWithXML(const std::string& xml) {
    XMLParser parser;
    if (!parser.initWithXMLString(xml)) {
        logger->debug("Initialization failed for PRVPackage");
        return false;
    }
    struct Field {
        const char* query;
        std::string* value;
        const char* missing;
    };
    const Field fields[] = {
        {"//installed_package_element/packageid", &packageId, "Package ID could not be fetched from package xml"},
        {"//installed_package_element/name", &name, "Package name could not be fetched from package xml"},
        {"//installed_package_element/target_location", &targetLocation,
         "Target location could not be fetched from package xml"},
        {"//installed_package_element/version", &version, "Version string could not be fetched from package xml"},
    };
    // Stops at the first failed query, so fields read earlier keep their values and the version
    // numbers stay unparsed.
    for (const Field& field : fields) {
        if (!parser.stringValueForXQuery(field.query, *field.value)) {
            logger->debug("%s", field.missing);
            return false;
        }
    }
    // For "10.2", pos goes 0→3→5, giving 10 and 2; the third call finds pos past the end, so patch
    // and build are 0.
    size_t pos = 0;
    major = nextVersionComponent(version, pos);
    minor = nextVersionComponent(version, pos);
    patch = nextVersionComponent(version, pos);
    build = nextVersionComponent(version, pos);
    return true;
}

int PRVPackage::nextVersionComponent(const std::string& version, size_t& pos) {
    if (pos >= version.size()) return 0;
    size_t dot = version.find('.', pos);
    if (dot == std::string::npos) dot = version.size();
    const std::string part = version.substr(pos, dot - pos);
    // With no further dot this is one past the end, which ends the parsing.
    pos = dot + 1;
    // As atoi, but a number too large for an int is clamped instead of
    // overflowing.
    errno = 0;
    const long value = std::strtol(part.c_str(), nullptr, 10);
    // For example, "99999999999" becomes INT_MAX rather than a wrapped value.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
