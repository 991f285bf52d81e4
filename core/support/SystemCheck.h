// SystemCheck: whether the running operating-system version meets the
// minimum that the bundle's system-check XML requires, the required version
// as display text, and whether the desktop application of the SLDC
// generation can run on this system at all.
//
// Versions are compared as one integer: major x 10000 + minor x 100 + third
// part. The running version comes from the platform's SystemVersion layer.
//
// Thread safety: one thread at a time.
#ifndef JRX_CORE_SUPPORT_SYSTEMCHECK_H
#define JRX_CORE_SUPPORT_SYSTEMCHECK_H

#include <string>

namespace quil {
class Logger;
}

class SystemCheck {
public:
    SystemCheck();
    ~SystemCheck();
    SystemCheck(const SystemCheck&) = delete;
    SystemCheck& operator=(const SystemCheck&) = delete;

    // Sets the PRV requirement from the XML (a file path when `fromFile`, else
    // XML text) or, with `esd`, the fixed requirement 10.9.0. False, with one
    // warning line at most, when the document or a number is missing.
    bool initPrvRequirement(const std::string& source, bool fromFile, bool esd);
    // Sets the SLDC requirement (the display text stays that of the PRV
    // requirement's message block). False as above.
    bool initSldcRequirement(const std::string& source, bool fromFile, bool esd);
    // Current OS version >= the required version.
    bool isOSVersionSupported();
    std::string getRequiredVersionString();
    // Writes false: the system never runs on Windows.
    void isWindowsOS(bool& isWindows);
    // True on 10.7 and later (major above 10, or 10 with minor above 6).
    bool isSldcSupported();

    long getRequiredVersion() const { return requiredVersion; }

private:
    long requiredVersion;
    std::string requiredVersionString;
    std::string majorText;
    std::string minorText;
    std::string servicePackText;
    quil::Logger* logger;
};

#endif
