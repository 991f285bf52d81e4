// RegularFile: reads a small file that lies where another user may write (a
// bundle, a home folder) without following a link to somewhere else, and
// without blocking on a FIFO or reading a huge file into memory.
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_PLATFORM_REGULARFILE_H
#define JRX_PLATFORM_REGULARFILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// The whole content of the file `name` in the folder open at `folder`
// (AT_FDCWD: `name` is a path of its own). False, with `content` untouched,
// when the last component is a link or anything but a regular file, when the
// file holds more than `maxBytes` bytes, or when it cannot be read.
bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& content);

// readRegularFile, for a file that must also belong to `owner` and have one
// name only (no hard link elsewhere), as a file of a user's folders that a
// root process may read on that user's behalf. False, with `content`
// untouched and the reason in `why` (when given), otherwise.
bool readOwnedRegularFile(int folder, const std::string& name, uid_t owner, size_t maxBytes, std::string& content,
                          std::string* why = nullptr);

}  // namespace platform

#endif
