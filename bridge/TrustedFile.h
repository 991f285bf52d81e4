// TrustedFile: opens a program or library that this process is about to run
// or load with its own rights (often root), and checks it first: a regular
// file reached without following a link at its last component (opened
// without blocking, so a FIFO is refused rather than waited on), owned by
// root (or by this process's own user when it is not root), writable by
// nobody else, and signed by the maker (the signer check verifies through the
// open descriptor).
//
// A library is then loaded through descriptorPath(), so that what is loaded
// is exactly what was checked, whatever happens to the path meanwhile.
//
// Thread safety: no shared state; safe for concurrent use.
#ifndef JRX_BRIDGE_TRUSTEDFILE_H
#define JRX_BRIDGE_TRUSTEDFILE_H

#include <string>

class TrustedFile {
public:
    TrustedFile() : fd_(-1) {}
    // Closes the descriptor.
    ~TrustedFile();
    TrustedFile(const TrustedFile&) = delete;
    TrustedFile& operator=(const TrustedFile&) = delete;

    // Outcome of open().
    enum Result {
        kTrusted = 0,    // all checks passed; the file stays open
        kMissing = 1,    // nothing (or nothing openable) at the path
        kUnsafe = 2,     // not a regular file, wrong owner, or writable by others
        kNotSigned = 3,  // no verified signer, or not the maker's
    };

    // Opens and checks the file at `path`; `why` receives the reason of a
    // refusal. A previously opened file is closed first.
    Result open(const std::string& path, std::string* why);

    // The same for a program that is then started by its path (the elevation
    // command takes a path, not a descriptor): with links resolved, every
    // folder from the root down to the program's must belong to root (or to
    // this process's user when it is not root) and be writable by nobody
    // else, so that nobody else can put another program in its place between
    // the check and the start. A folder others may write is accepted only
    // with the sticky bit (as /tmp has), since then only the owner of the
    // next entry on the path, itself held to the same owners, can replace
    // it. Start the program at checkedPath().
    Result openProgram(const std::string& path, std::string* why);

    // The path, links resolved, of the program openProgram() checked; empty
    // otherwise.
    const std::string& checkedPath() const { return checkedPath_; }

    // The descriptor of a trusted file, or -1.
    int fd() const { return fd_; }
    // A path that names the open file itself (for the loader); empty when
    // nothing is open.
    std::string descriptorPath() const;
    void close();

private:
    // The checks of an open file; kTrusted keeps `fd` as the open file,
    // anything else closes it.
    Result adopt(int fd, std::string* why);

    int fd_;
    std::string checkedPath_;
};

#endif
