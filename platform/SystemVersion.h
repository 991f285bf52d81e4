// The operating-system version the installer sees. The installer's checks
// are written against the original platform's versions, so the version is
// emulated from the settings ("system.version", default "10.6.8"); the
// running kernel's version means nothing to them.
//
// Thread safety: safe for concurrent use.
#ifndef JRX_PLATFORM_SYSTEMVERSION_H
#define JRX_PLATFORM_SYSTEMVERSION_H

namespace platform {

class SystemVersion {
public:
    // The built-in version, used when the setting is absent.
    static const char* const kDefault;

    // Major, minor and patch. False, with `version` untouched, when the
    // setting is not of the form N, N.N or N.N.N with numbers from 0 to 9999
    // (a missing part counts as 0).
    static bool get(int version[3]);
};

}  // namespace platform

#endif
