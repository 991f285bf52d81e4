// jrx_test_slow_fs FOLDER UID GID: a file system whose one file opens only
// when the test lets it, for tests of code that must not wait without a
// bound on a file a user names (any user may mount such a file system).
//
// Mounts at FOLDER a FUSE file system holding one empty regular file named
// "file": mode 0600, owned by UID and GID, one link. Prints "mounted" once
// the mount is in place, then "open PID" for each open of the file (PID is
// the opening process), which is held unanswered. A process blocked in a
// held open cannot be killed until the open is answered. A byte on standard
// input, or its end, lets every held open through; then the file system is
// unmounted and the program ends. It ends the same way when the process
// that started it ends (a test's children may hold on to a pipe of its, so
// the end of standard input alone would not tell), and on SIGTERM, SIGINT
// and SIGHUP. It prints nothing else on standard output; a mount that fails
// is told on standard error (by the FUSE library) and ends it with status 1.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const fuse_ino_t kFile = 2;
const char kFileName[] = "file";

uid_t owner = 0;
gid_t group = 0;
std::vector<std::pair<fuse_req_t, fuse_file_info>> heldOpens;

struct stat attributes(fuse_ino_t ino) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = ino;
    st.st_uid = owner;
    st.st_gid = group;
    if (ino == FUSE_ROOT_ID) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    } else {
        st.st_mode = S_IFREG | 0600;
        st.st_nlink = 1;
    }
    return st;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID || strcmp(name, kFileName) != 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param entry;
    memset(&entry, 0, sizeof entry);
    entry.ino = kFile;
    entry.attr = attributes(kFile);
    fuse_reply_entry(req, &entry);
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID && ino != kFile) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const struct stat st = attributes(ino);
    fuse_reply_attr(req, &st, 0);
}

void onOpen(fuse_req_t req, fuse_ino_t, fuse_file_info* info) {
    printf("open %d\n", static_cast<int>(fuse_req_ctx(req)->pid));
    fflush(stdout);
    heldOpens.emplace_back(req, *info);
}

void onRead(fuse_req_t req, fuse_ino_t, size_t, off_t, fuse_file_info*) {
    fuse_reply_buf(req, nullptr, 0);
}

void answerHeldOpens() {
    for (auto& held : heldOpens) fuse_reply_open(held.first, &held.second);
    heldOpens.clear();
}

// Serves requests until standard input brings a byte or ends, `parent`
// (a descriptor of the starting process) becomes readable at that
// process's end, a signal asks the session to end, or the file system is
// unmounted.
void serve(fuse_session* session, int parent) {
    fuse_buf buffer;
    memset(&buffer, 0, sizeof buffer);
    struct pollfd events[3] = {{fuse_session_fd(session), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {parent, POLLIN, 0}};
    while (!fuse_session_exited(session)) {
        if (::poll(events, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (events[1].revents != 0 || events[2].revents != 0) break;
        if (events[0].revents != 0) {
            const int got = fuse_session_receive_buf(session, &buffer);
            if (got == -EINTR || got == -EAGAIN) continue;
            if (got <= 0) break;
            fuse_session_process_buf(session, &buffer);
        }
    }
    free(buffer.mem);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s FOLDER UID GID\n", argv[0]);
        return 2;
    }
    const int parent = static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0));
    if (parent < 0) {
        perror("pidfd_open");
        return 1;
    }
    owner = static_cast<uid_t>(strtoul(argv[2], nullptr, 10));
    group = static_cast<gid_t>(strtoul(argv[3], nullptr, 10));
    fuse_lowlevel_ops operations;
    memset(&operations, 0, sizeof operations);
    operations.lookup = onLookup;
    operations.getattr = onGetattr;
    operations.open = onOpen;
    operations.read = onRead;
    char* words[] = {argv[0]};
    fuse_args args = FUSE_ARGS_INIT(1, words);
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    fuse_opt_free_args(&args);
    if (!session) return 1;
    if (fuse_set_signal_handlers(session) != 0 || fuse_session_mount(session, argv[1]) != 0) {
        fuse_session_destroy(session);
        return 1;
    }
    printf("mounted\n");
    fflush(stdout);
    serve(session, parent);
    answerHeldOpens();
    fuse_session_unmount(session);
    fuse_remove_signal_handlers(session);
    fuse_session_destroy(session);
    return 0;
}
