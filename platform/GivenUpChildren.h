// GivenUpChildren: child processes this process stopped waiting for at
// their deadline. Killing a child does not end it at once: one blocked in an
// open or a close that its file system does not answer (a FUSE mount a user
// made, say) ends only once that is answered, if ever. Waiting for it would
// hold the caller without bound, so it is killed and handed here; it is
// reaped, without waiting, by a later reap() once it has ended.
//
// Thread safety: safe for concurrent use.
#ifndef JRX_PLATFORM_GIVENUPCHILDREN_H
#define JRX_PLATFORM_GIVENUPCHILDREN_H

#include <sys/types.h>

namespace platform {

class GivenUpChildren {
public:
    // Kills `child`, a child of this process that has not been reaped (so
    // its pid is still this process's), and reaps it when it has ended
    // already; otherwise keeps it for reap(). The caller forgets the pid.
    static void giveUp(pid_t child);

    // Reaps the kept children that have ended, without waiting and without
    // signalling any. Those still running stay kept.
    static void reap();
};

}  // namespace platform

#endif
