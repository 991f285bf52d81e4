/*
 * Derives a required OS version from system-check XML and compares it with the running version.
 * initPrvRequirement takes the number from os_version and the display text from os_version_msg.
 * initSldcRequirement first runs the PRV step and ignores its result, then replaces the number
 * with the os_version_sldc values while keeping the PRV display text. ESD mode skips the XML and
 * fixes the requirement at 10.9.0. Versions are compared as major*10000 + minor*100 + third part,
 * and isSldcSupported uses a fixed threshold that no XML sets.
 */
#include "core/support/SystemCheck.h"

#include <cstdio>
#include <cstdlib>

#include "util/Logger.h"
#include "util/StringUtils.h"
#include "util/XMLParser.h"

namespace {

// A printf-style format whose %s receives the path of the missing element.
const char* const kTagMissing = "%s tag not specified in the system check information file";
const char* const kOsVersion = "//SystemCheck/checks/os_version";
const char* const kOsVersionMsg = "//SystemCheck/checks/os_version_msg";
const char* const kOsVersionSldc = "//SystemCheck/checks/os_version_sldc";

// Each part as atol reads it; kept within a range where the combined
// number cannot overflow.
long part(const std::string& text) {
    // atol gives 0 for text without leading digits, so "abc" counts as 0. The clamp keeps the
    // maximum combined value, 99999*10000 + 99999*100 + 99999 = 1,000,089,899, below 2^31.
    long v = std::atol(text.c_str());
    if (v > 99999) v = 99999;
    if (v < -99999) v = -99999;
    return v;
}

long combined(long major, long minor, long patch) {
    // For example, 10.9.2 gives 100902 and 10.10.0 gives 101000. The order holds only while minor
    // and patch stay below 100.
    return major * 10000 + minor * 100 + patch;
}

bool initParser(XMLParser& xml, const std::string& source, bool fromFile) {
    return fromFile ? xml.initWithXMLPath(source) : xml.initWithXMLString(source);
}

}  // namespace

SystemCheck::SystemCheck()
    : requiredVersion(0), logger(new quil::Logger("JRX", "", "Download", "JRX", "SystemCheck")) {}

SystemCheck::~SystemCheck() {
    delete logger;
}

bool SystemCheck::initPrvRequirement(const std::string& source, bool fromFile, bool esd) {
    char text[64];
    if (esd) {
        // 100900 is combined(10, 9, 0), and it matches the display text built below.
        requiredVersion = 100900;
        std::snprintf(text, sizeof text, "%ld.%ld.%ld", 10L, 9L, 0L);
        requiredVersionString = text;
        return true;
    }
    XMLParser xml;
    if (!initParser(xml, source, fromFile)) {
        logger->warn(nullptr, "Could not initialize the system check information file");
        return false;
    }
    if (!xml.nodeExistsXQuery(kOsVersion)) {
        logger->warn(nullptr, kTagMissing, kOsVersion);
        return false;
    }
    std::string major, minor, sp;
    if (!xml.stringValueForXQuery(std::string(kOsVersion) + "/major", major) ||
        !xml.stringValueForXQuery(std::string(kOsVersion) + "/minor", minor) ||
        !xml.stringValueForXQuery(std::string(kOsVersion) + "/service_pack", sp)) {
        // Returns without a warning line, and requiredVersion keeps its previous value (0 on a new
        // object).
        return false;
    }
    // The number is stored before the message block is checked, so a missing message block still
    // leaves requiredVersion set (100900 in the tests).
    majorText = major;
    minorText = minor;
    servicePackText = sp;
    requiredVersion = combined(part(major), part(minor), part(sp));

    if (!xml.nodeExistsXQuery(kOsVersionMsg)) {
        logger->warn(nullptr, kTagMissing, kOsVersionMsg);
        return false;
    }
    std::string msgMajor, msgMinor, msgSp;
    // All three parts are queried even after one fails, so each missing part logs its own warning
    // before the single false.
    bool ok = true;
    if (!xml.stringValueForXQuery(std::string(kOsVersionMsg) + "/major", msgMajor)) {
        logger->warn(nullptr, "Major Version not specified in os_version_msg tag");
        ok = false;
    }
    if (!xml.stringValueForXQuery(std::string(kOsVersionMsg) + "/minor", msgMinor)) {
        logger->warn(nullptr, "Minor Version not specified in os_version_msg tag");
        ok = false;
    }
    if (!xml.stringValueForXQuery(std::string(kOsVersionMsg) + "/service_pack", msgSp)) {
        logger->warn(nullptr, "Service Pack Version not specified in os_version_msg tag");
        ok = false;
    }
    if (!ok) return false;
    // The display text is built from the clamped numbers, not the raw text, so "09" is shown as
    // "9".
    std::snprintf(text, sizeof text, "%ld.%ld.%ld", part(msgMajor), part(msgMinor), part(msgSp));
    requiredVersionString = text;
    return true;
}

bool SystemCheck::initSldcRequirement(const std::string& source, bool fromFile, bool esd) {
    // Its result is ignored: the SLDC step can succeed without an os_version block, and the
    // display text stays whatever the PRV step left.
    initPrvRequirement(source, fromFile, esd);
    // In ESD mode the fixed 10.9.0 from the PRV step stands, and no XML is read.
    if (esd) return true;
    XMLParser xml;
    // A separate parser reads the same source a second time.
    if (!initParser(xml, source, fromFile)) {
        logger->warn(nullptr, "Could not initialize the system check information file");
        return false;
    }
    if (!xml.nodeExistsXQuery(kOsVersionSldc)) {
        logger->warn(nullptr, kTagMissing, kOsVersionSldc);
        return false;
    }
    std::string major, minor, sp;
    if (!xml.stringValueForXQuery(std::string(kOsVersionSldc) + "/majorsldc", major) ||
        !xml.stringValueForXQuery(std::string(kOsVersionSldc) + "/minorsldc", minor) ||
        !xml.stringValueForXQuery(std::string(kOsVersionSldc) + "/service_pack_sldc", sp)) {
        return false;
    }
    majorText = major;
    minorText = minor;
    servicePackText = sp;
    // Replaces the PRV number, so isOSVersionSupported then compares against the SLDC requirement.
    requiredVersion = combined(part(major), part(minor), part(sp));
    return true;
}

bool SystemCheck::isOSVersionSupported() {
    int v[3] = {0, 0, 0};
    utilGetOSVersion(v);
    logger->info("System OS Version - major = %ld, minor = %ld, bugFix = %ld", static_cast<long>(v[0]),
                 static_cast<long>(v[1]), static_cast<long>(v[2]));
    // For example, 10.9.5 gives 100905, which is at least 100900 and so supported.
    const long current = combined(v[0], v[1], v[2]);
    logger->debug("Comparing system version = %ld with required version = %ld ", current, requiredVersion);
    return current >= requiredVersion;
}

std::string SystemCheck::getRequiredVersionString() {
    return requiredVersionString;
}

void SystemCheck::isWindowsOS(bool& isWindows) {
    isWindows = false;
}

bool SystemCheck::isSldcSupported() {
    int v[3] = {0, 0, 0};
    utilGetOSVersion(v);
    logger->info("System OS Version inside isSldcSupported- major = %ld, minor = %ld, bugFix = %ld",
                 static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]));
    // The threshold is 10.7 regardless of any loaded requirement: 10.6.8 fails, while 10.7.0 and
    // 11.0 pass.
    return v[0] > 10 || (v[0] == 10 && v[1] > 6);
}
