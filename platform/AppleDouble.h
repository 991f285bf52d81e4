// AppleDouble side files: archives made on macOS carry a file's extended
// attributes, Finder information and resource fork in a side file
// ("__MACOSX/dir/._name"). This layer unpacks such a side file onto the real
// file, as the platform's own copy routine would: every attribute becomes an
// extended attribute of the target in the "user." namespace (for example
// "com.apple.quarantine" becomes "user.com.apple.quarantine"), non-empty
// Finder information becomes "user.com.apple.FinderInfo" and a non-empty
// resource fork "user.com.apple.ResourceFork".
//
// Every offset and length of the side file is checked against its size
// before use; a malformed side file is refused and changes nothing.
//
// Thread safety: the functions keep no state and may be called at once from
// several threads (on different targets).
#ifndef JRX_PLATFORM_APPLEDOUBLE_H
#define JRX_PLATFORM_APPLEDOUBLE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class AppleDouble {
public:
    enum Status {
        kOk = 0,
        kUnsupported = 1,   // the target's file system keeps no extended attributes
        kMalformed = -1,    // not an AppleDouble file, or offsets that lie
        kSystemError = -2,  // reading the side file or setting an attribute failed
    };

    // Largest side file accepted (they hold attributes, not file data).
    static const size_t kMaxSideFileSize = 64 * 1024 * 1024;

    // Parses `data` into (attribute name, value) pairs, names already in their
    // Linux form. kOk or kMalformed.
    static int parse(const std::string& data, std::vector<std::pair<std::string, std::string>>& attrs);

    // Reads the side file open at `sideFd` (from offset 0, with pread) and
    // sets its attributes on the file or folder open at `targetFd`.
    // `errorText`, when given, receives a reason on failure.
    static int unpack(int sideFd, int targetFd, std::string* errorText = nullptr);
};

}  // namespace platform

#endif
