// Scratch folders for fuzz targets that write files: one per fuzzing process,
// and removal of what an input left in it, read-only folders included.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

namespace fuzzsupport {

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // Folders may have been made read-only by the input.
    chmod(path, 0700);
    remove(path);
    return 0;
}

// Removes `path` and everything below it, without following links.
inline void removeTree(const std::string& path) {
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh folder under /tmp whose name starts with `prefix`; aborts when none
// can be made, since the target cannot run without it.
inline std::string makeWorkFolder(const char* prefix) {
    std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) abort();
    return templ;
}

}  // namespace fuzzsupport
