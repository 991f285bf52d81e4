// Where the program's own bundle lies. The executable sits at
// <bundle>/Contents/MacOS/<name>; its resources at
// <bundle>/Contents/Resources. Found from the executable's own path, never
// from the working folder or the environment.
//
// Thread safety: all functions are safe for concurrent use.
#ifndef JRX_PLATFORM_BUNDLE_H
#define JRX_PLATFORM_BUNDLE_H

#include <string>

namespace platform {

class Bundle {
public:
    // Absolute path of the running executable; false when it cannot be read.
    static bool executablePath(std::string& path);
    // <bundle>/Contents/MacOS: the folder that holds the executable.
    static bool executableFolder(std::string& path);
    // <bundle>/Contents/Resources.
    static bool resourcesPath(std::string& path);
    // <bundle>: two folders above the executable's folder.
    static bool bundlePath(std::string& path);
};

}  // namespace platform

#endif
