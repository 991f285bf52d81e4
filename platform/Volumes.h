// Volumes: whether the volume that holds a path treats file names
// case-sensitively.
//
// The installer refuses case-sensitive volumes, as it would on its original
// platform, where the default volume is not case-sensitive. Linux file systems
// are case-sensitive, so the answer is not read from the file system: the
// settings name the folder trees that count as case-sensitive
// ("volumes.case_sensitive", a ':'-separated list of absolute folders;
// default: none). A path counts as case-sensitive when it lies in one of them.
//
// Thread safety: safe for concurrent use.
#ifndef JRX_PLATFORM_VOLUMES_H
#define JRX_PLATFORM_VOLUMES_H

#include <string>

namespace platform {

class Volumes {
public:
    // The settings key that lists the case-sensitive folder trees.
    static const char* const kCaseSensitiveKey;

    // Answers for the volume that holds `path`. Returns false (no verdict,
    // `caseSensitive` untouched) when the path is empty, not absolute or names
    // nothing that exists. Otherwise true, with `caseSensitive` set when the
    // path lies in (or is) one of the folders the settings name.
    static bool isCaseSensitive(const std::string& path, bool& caseSensitive);
};

}  // namespace platform

#endif
