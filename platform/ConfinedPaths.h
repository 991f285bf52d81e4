// Rules that keep what an archive or image writes inside its destination
// folder: which entry names and which link targets are acceptable, and a way
// to reach folders below the destination without following links.
//
// Thread safety: the functions keep no state.
#ifndef JRX_PLATFORM_CONFINEDPATHS_H
#define JRX_PLATFORM_CONFINEDPATHS_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class ConfinedPaths {
public:
    // Splits a relative name into its components, dropping empty and "."
    // ones. False, with a reason, for an absolute name or one with a ".."
    // component.
    static bool split(const std::string& name, std::vector<std::string>& parts, std::string& why);

    // Whether a link made `depth` folders below the destination with this
    // target stays inside it: the target is relative, not empty, climbs with
    // ".." no higher than the destination, and has no ".." after its first
    // ordinary component (that ".." would be resolved through whatever that
    // component is, a link perhaps).
    static bool linkStaysInside(const std::string& target, size_t depth, std::string& why);

    // The permission bits an extracted file or folder gets for the bits its
    // archive or image stores: never set-user-id or set-group-id, and, when
    // the process runs as root, never writable by group or others.
    static mode_t extractedMode(mode_t stored);

    // Opens (with create, making it with extractedMode(0775) when missing) the folder
    // named by the first `count` components below the folder open at `root`,
    // one component at a time, never following a link. The result is a new
    // close-on-exec descriptor the caller closes, or -1 with errno set (ELOOP
    // or ENOTDIR when a link or a file stands in the way).
    static int openFolder(int root, const std::vector<std::string>& parts, size_t count, bool create);

    // Removes the folder `name` below the folder open at `parent` with all it
    // holds, never following a link. True when nothing is left.
    static bool removeTree(int parent, const std::string& name);

private:
    ConfinedPaths() = delete;
};

}  // namespace platform

#endif
