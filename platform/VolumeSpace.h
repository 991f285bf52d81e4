// VolumeSpace: how many bytes the volume that holds a path can still take
// for an unprivileged writer.
// Thread safety: safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class VolumeSpace {
public:
    // The free bytes of the volume holding `path`. A path that does not exist
    // yet is answered for its nearest existing parent folder. False (with
    // errno set) when no such folder can be examined.
    static bool freeBytes(const std::string& path, uint64_t& bytes);
};

}  // namespace platform
