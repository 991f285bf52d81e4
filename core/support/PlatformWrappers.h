// The bootstrapper's thin wrappers over the platform: folder lookups, the
// console user's home, GUIDs, the run's work folder, file tests and removal,
// the case-sensitivity test of a volume, loading the desktop application's
// launch agent, the screen resolution and opening a URL.
//
// None keeps state. All return true on success unless said otherwise. They
// log through one process-wide logger ("JRX": "", "Download", "JRX",
// "JRXUtils"), which utilityLogger() hands out.
//
// Thread safety: every function is safe for concurrent use.
#ifndef JRX_CORE_SUPPORT_PLATFORMWRAPPERS_H
#define JRX_CORE_SUPPORT_PLATFORMWRAPPERS_H

#include <string>
#include <sys/types.h>

namespace quil {
class Logger;
}

// The logger of the utility functions; lives until the process ends.
quil::Logger* utilityLogger();

// False for a null path; else whether a file or folder exists there.
bool fileExistsAtPath(const char* path);

// The local Utilities folder with "/Pravik" appended.
bool getPrvUtilitiesFolder(std::string& path);
// The local Utilities folder with "/Tarvo Skyloom" appended.
bool getSkyloomUtilitiesFolder(std::string& path);
// "/tmp/" (with the trailing slash).
bool getTempFolder(std::string& path);
// The console user's home folder; false when none is known.
bool getConsoleUserHomeFolder(std::string& path);

// Copies the text up to its first zero byte; false only for a null text.
bool convertStringToOSString(const char* text, std::string& out);
bool convertOSStringToString(const char* text, std::string& out);

// Removes the file or folder (with its contents) at `path`; a symbolic link
// is removed itself, never followed. An empty path sets `error` to -80 and
// answers true; a missing path answers true with `error` untouched. On
// failure `error` receives the system's error number and the answer is false.
bool removeFileAtPath(const std::string& path, int& error);

// A new GUID: 36 upper-case hexadecimal characters in groups 8-4-4-4-12.
bool createGuidString(std::string& guid);

// Scoped memory pools have no meaning here; kept so that callers read as
// they would elsewhere. createAutoreleasePool() returns null.
void* createAutoreleasePool();
void releaseAutoreleasePool(void* pool);

// The run's work folder: "/tmp/" + a new GUID, created with mode 0700 (only
// this process's user may enter it). False, `path` untouched, when it cannot
// be created.
bool createTempWorkFolder(std::string& path);

// The main screen's resolution in dots per inch (a standard-resolution
// screen: 72 x 72).
bool getMainScreenResolution(int& width, int& height);

// Opens the URL in the console user's browser; no result.
void openUrl(const char* url);

// The local Application Support folder with "/../LaunchAgents/" appended.
bool getLaunchAgentsFolder(std::string& path);

// Loads the desktop application's launch agent for the console user, when
// its property list exists; the loader's result is not examined.
void executeLaunchdPlistLoadCommand();

// Whether the volume that holds `path` is case-sensitive. False (no verdict)
// for a null path or one that names nothing.
bool isCaseSensitiveVolume(const char* path, bool& caseSensitive);

#endif
