// Scratch folders for fuzz targets that write files: one per fuzzing process,
// the input written to a file there, and removal of what an input left in
// it, read-only folders included.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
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

// Writes the fuzzer's input to `path`, replacing what was there; aborts when
// it cannot, since the target would test nothing.
inline void writeInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

}  // namespace fuzzsupport
