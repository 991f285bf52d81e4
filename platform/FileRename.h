// FileRename: moving a file to a new name in the same volume without ever
// replacing what is already at the new name, in one step, so that no other
// file can appear at the destination between a check and the move.
// Thread safety: safe for concurrent use.
#pragma once

#include <string>

namespace platform {

class FileRename {
public:
    // Renames `from` to `to`. Returns 0, or an error number: EEXIST when
    // something exists at `to` (it is left untouched), else the system's.
    static int renameNoReplace(const std::string& from, const std::string& to);
};

}  // namespace platform
