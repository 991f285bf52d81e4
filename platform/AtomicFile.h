// Atomic replacement of a file's contents: the bytes go to a fresh
// temporary file beside the target (created with O_EXCL, so no planted
// link is followed), are flushed to disk and the temporary file is renamed
// over the target. Readers see the old file or the new one, never a part.
//
// Thread safety: safe for concurrent use (each call has its own temporary
// file); two writers of one path leave one of the two contents.
#ifndef JRX_PLATFORM_ATOMICFILE_H
#define JRX_PLATFORM_ATOMICFILE_H

#include <string>
#include <sys/types.h>

namespace platform {

class AtomicFile {
public:
    // Replaces the file at `path` with `bytes`, with permissions `mode`. The
    // folder must exist. False (with the system's reason in `error` when
    // given) when the file cannot be written; the target is then unchanged.
    static bool write(const std::string& path, const std::string& bytes, mode_t mode, std::string* error);
};

}  // namespace platform

#endif
