// Test support: a private copy of a folder that the whole machine shares.
// Some names belong to the machine, not to a test: the launcher's POSIX
// semaphore lives in /dev/shm, the first display's socket in /tmp/.X11-unix.
// A test that makes, removes or waits on them would meet a second copy of
// the suite running at the same time (a ctest resource lock only orders the
// tests of one run). usePrivateFolder() moves the calling thread, and the
// threads and processes it starts afterwards, into a mount namespace of its
// own where the folder is an empty tmpfs open to all (mode 1777, as /tmp and
// /dev/shm are). Nothing outside changes, and the namespace ends with the
// test process (CTest runs each test in a process of its own).
//
// Needs root (a mount namespace). As another user it returns false, saying
// why, and the test uses the machine's folder. Header only and free of the
// project's libraries. Call it on the main thread at the start of the test,
// before anything that is to see the private folder starts.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

inline bool usePrivateFolder(const std::string& folder, std::string* why = nullptr) {
    auto fail = [why](const std::string& what) {
        if (why) *why = what + ": " + std::strerror(errno);
        return false;
    };
    if (geteuid() != 0) {
        if (why) *why = "not root: " + folder + " is the machine's";
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
    // Mounts made here stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private mounts");
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return fail("tmpfs on " + folder);
    return true;
}

}  // namespace testsupport
