// DescriptorPath: a path that names a file this process holds open, so that
// the loader opens exactly the file behind the descriptor (the one whose
// signature was verified), whatever has happened to its path meanwhile.
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_PLATFORM_DESCRIPTORPATH_H
#define JRX_PLATFORM_DESCRIPTORPATH_H

#include <string>

namespace platform {

// The path of the open descriptor `fd`; empty for a negative descriptor.
std::string descriptorPath(int fd);

// True when `fd` and the file at `path` are the same file (links followed).
bool descriptorIsFile(int fd, const std::string& path);

// True, with the descriptor in `fd`, when `path` is exactly what
// descriptorPath gives for a descriptor.
bool descriptorOfPath(const std::string& path, int& fd);

}  // namespace platform

#endif
