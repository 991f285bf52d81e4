// RegularFile: reads a small file that lies where another user may write (a
// bundle, a home folder) without following a link to somewhere else, and
// without blocking on a FIFO or reading a huge file into memory.
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_PLATFORM_REGULARFILE_H
#define JRX_PLATFORM_REGULARFILE_H

#include <cstddef>
#include <string>

namespace platform {

// The whole content of the file `name` in the folder open at `folder`
// (AT_FDCWD: `name` is a path of its own). False, with `content` untouched,
// when the last component is a link or anything but a regular file, when the
// file holds more than `maxBytes` bytes, or when it cannot be read.
bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& content);

}  // namespace platform

#endif
