#include "platform/DisplayAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/GivenUpChildren.h"
#include "platform/ProcessInfo.h"
#include "platform/ScopedFd.h"
#include "platform/Users.h"

namespace platform {

const char DisplayAccess::kCookieName[] = "MIT-MAGIC-COOKIE-1";

namespace {

// Address families of authority entries (the X authority file format).
const unsigned kFamilyLocal = 256;
const unsigned kFamilyWild = 65535;

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

bool digits(const std::string& text, size_t from, size_t to) {
    if (to <= from || to - from > 5) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Reads the entries of an authority file: big-endian 16-bit lengths.
class EntryReader {
public:
    explicit EntryReader(const std::string& content) : data(content) {}
    bool atEnd() const { return at == data.size(); }
    bool number(unsigned& value) {
        if (data.size() - at < 2) return false;
        value = (static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]);
        at += 2;
        return true;
    }
    bool field(std::string& value) {
        unsigned length = 0;
        if (!number(length) || data.size() - at < length) return false;
        value.assign(data, at, length);
        at += length;
        return true;
    }

private:
    const std::string& data;
    size_t at = 0;
};

// How long the reading of an authority file may take. The file may lie on
// a file system of the user's own making, whose reads need never answer.
const int kReadLimitMs = 10 * 1000;

// The first byte the reading child sends: what it found.
const char kFileContent = 'C';  // the file's bytes follow
const char kFileTooLarge = 'L';
const char kFileRefused = 'R';

enum class ReadResult { kRead, kRefused, kTooLarge, kTimedOut, kFailed };

// Whose rights the file is read with.
struct Reader {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    bool change = false;  // false: this process has those rights already
};

// The forked child: takes on the reader's rights, then opens the file with
// them alone and sends what it found to `out`. Only system calls: the
// parent may have other threads, whose locks the child would inherit held.
[[noreturn]] void readInChild(const char* path, const Reader& reader, size_t maxBytes, int out) {
    // The user may signal this process once it is theirs: nothing they send
    // is delivered (SIGKILL and SIGSTOP only end or stop it).
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    if (reader.change) {
        // Real and effective ids the user's: every check on the path and the
        // file is made as for the user, and root's capabilities are out of
        // effect. The saved id stays root's, so the user cannot attach to
        // this copy of root's memory; it is never used again.
        if (::setgroups(reader.groups.size(), reader.groups.data()) != 0 ||
            ::setresgid(reader.gid, reader.gid, reader.gid) != 0 || ::setresuid(reader.uid, reader.uid, 0) != 0)
            ::_exit(1);
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    char verdict = kFileRefused;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == reader.uid && st.st_nlink == 1)
        verdict = static_cast<unsigned long long>(st.st_size) > maxBytes ? kFileTooLarge : kFileContent;
    if (!writeAll(out, &verdict, 1)) ::_exit(1);
    if (verdict == kFileContent) {
        // One byte past the bound tells a file that grew since fstat.
        char buffer[4096];
        size_t total = 0;
        while (total <= maxBytes) {
            const size_t want = maxBytes + 1 - total < sizeof buffer ? maxBytes + 1 - total : sizeof buffer;
            const ssize_t n = ::read(fd, buffer, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ::_exit(1);
            if (n == 0) break;
            if (!writeAll(out, buffer, static_cast<size_t>(n))) ::_exit(1);
            total += static_cast<size_t>(n);
        }
    }
    ::_exit(0);
}

// Reads what is in `fd` (non-blocking) into `received`, up to `limit`
// bytes in all. False, with errno, when a read fails; `more` becomes false
// at the end of the pipe or at the limit.
bool takeAvailable(int fd, size_t limit, std::string& received, bool& more) {
    while (more) {
        char buffer[4096];
        const size_t want = limit - received.size() < sizeof buffer ? limit - received.size() : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n < 0) return false;
        if (n == 0) {
            more = false;
            return true;
        }
        received.append(buffer, static_cast<size_t>(n));
        if (received.size() >= limit) more = false;
    }
    return true;
}

// Reads the file at `path` with the rights of `reader` alone, in a child
// process that has taken them on: at most `maxBytes` bytes of a regular
// file of the reader's own with one name, not opened through a link at its
// last component nor waited on when a FIFO. The child's end, not the
// pipe's, says that all it sent has come (a reader forked meanwhile by
// another thread may hold the pipe open). `error` receives errno for
// kFailed.
ReadResult readAs(const std::string& path, const Reader& reader, size_t maxBytes, std::string& content, int& error) {
    // Readers given up at their deadline (see GivenUpChildren) that have
    // ended since.
    GivenUpChildren::reap();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = errno;
        return ReadResult::kFailed;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        readInChild(path.c_str(), reader, maxBytes, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    ScopedFd input(pipeEnds[0]);
    if (child < 0) {
        error = errno;
        return ReadResult::kFailed;
    }
    ScopedFd ended(ProcessInfo::endDescriptor(child));
    if (ended.get() < 0 || ::fcntl(input.get(), F_SETFL, O_NONBLOCK) != 0) {
        error = errno;
        GivenUpChildren::giveUp(child);
        return ReadResult::kFailed;
    }
    // The verdict, then at most one byte past the bound.
    std::string received;
    const size_t limit = maxBytes + 2;
    bool more = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            GivenUpChildren::giveUp(child);
            return ReadResult::kTimedOut;
        }
        struct pollfd ready[2] = {{ended.get(), POLLIN, 0}, {input.get(), POLLIN, 0}};
        const int polled = ::poll(ready, more ? 2 : 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0 || (more && ready[1].revents != 0 && !takeAvailable(input.get(), limit, received, more))) {
            error = errno;
            GivenUpChildren::giveUp(child);
            return ReadResult::kFailed;
        }
        if (ready[0].revents != 0) break;
    }
    // All the child wrote is in the pipe now.
    if (more && !takeAvailable(input.get(), limit, received, more)) {
        error = errno;
        GivenUpChildren::giveUp(child);
        return ReadResult::kFailed;
    }
    int status = 0;
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped != child) {
        error = reaped < 0 ? errno : ECHILD;
        if (reaped == 0) GivenUpChildren::giveUp(child);
        return ReadResult::kFailed;
    }
    // A child that did not finish (ended by the user's signal, say) may have
    // sent only part of the file.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.empty()) return ReadResult::kRefused;
    if (received[0] == kFileTooLarge) return ReadResult::kTooLarge;
    if (received[0] != kFileContent) return ReadResult::kRefused;
    if (received.size() - 1 > maxBytes) return ReadResult::kTooLarge;
    content.assign(received, 1, std::string::npos);
    return ReadResult::kRead;
}

}  // namespace

bool DisplayAccess::current(std::string& display, std::string& authorityFile) {
    // Where the X library itself would look.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    const char* file = std::getenv("XAUTHORITY");
    std::string path;
    if (file && *file) {
        path = file;
    } else {
        std::string home;
        if (ProcessInfo::homeFolder(home)) path = home + "/.Xauthority";
    }
    display = name;
    authorityFile = path;
    return true;
}

bool DisplayAccess::isLocalDisplay(const std::string& name, std::string* number) {
    if (name.size() < 2 || name[0] != ':') return false;
    const size_t dot = name.find('.');
    const size_t end = dot == std::string::npos ? name.size() : dot;
    if (!digits(name, 1, end)) return false;
    if (dot != std::string::npos && !digits(name, dot + 1, name.size())) return false;
    if (number) *number = name.substr(1, end - 1);
    return true;
}

bool DisplayAccess::findCookie(const std::string& content, const std::string& host, const std::string& number,
                               std::string& cookie) {
    EntryReader reader(content);
    while (!reader.atEnd()) {
        unsigned family = 0;
        std::string address, display, name, data;
        if (!reader.number(family) || !reader.field(address) || !reader.field(display) || !reader.field(name) ||
            !reader.field(data))
            return false;
        const bool forHost = family == kFamilyWild || (family == kFamilyLocal && address == host);
        const bool forDisplay = display.empty() || display == number;
        if (forHost && forDisplay && name == kCookieName && !data.empty()) {
            cookie = data;
            return true;
        }
    }
    return false;
}

bool DisplayAccess::readCookie(const std::string& display, const std::string& authorityFile, uid_t user,
                               std::string& cookie, std::string* why) {
    std::string number;
    if (!isLocalDisplay(display, &number)) return fail(why, "\"" + display + "\" is not the name of a local display");
    if (authorityFile.empty() || authorityFile[0] != '/')
        return fail(why, "no authority file is named for display " + display);
    const std::string refused = "the authority file " + authorityFile + " is refused: ";
    Reader reader;
    std::string name;
    uid_t named = 0;
    if (!Users::nameOf(user, name) || !Users::uidOf(name, named, reader.gid) || named != user)
        return fail(why, refused + "there is no user " + std::to_string(user) + " to read it as");
    reader.uid = user;
    reader.change = user != ::geteuid();
    if (reader.change && ::geteuid() != 0)
        return fail(why, refused + "this process cannot take on the rights of user " + name);
    if (reader.change) reader.groups = Users::groupsOf(name, reader.gid);
    std::string content;
    int error = 0;
    switch (readAs(authorityFile, reader, kMaxAuthorityBytes, content, error)) {
        case ReadResult::kRead:
            break;
        case ReadResult::kRefused:
            // One reason whatever kept the user out: what lies in folders that
            // only others can read is not told.
            return fail(why, refused + "user " + name + " cannot open it as a regular file of their own with one name");
        case ReadResult::kTooLarge:
            return fail(why, refused + "it is larger than " + std::to_string(kMaxAuthorityBytes) + " bytes");
        case ReadResult::kTimedOut:
            return fail(why,
                        refused + "it could not be read within " + std::to_string(kReadLimitMs / 1000) + " seconds");
        case ReadResult::kFailed:
            return fail(why, refused + "it could not be read: " + std::strerror(error));
    }
    char host[HOST_NAME_MAX + 1] = {0};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    if (!findCookie(content, host, number, cookie))
        return fail(why, "the authority file " + authorityFile + " holds no cookie for display " + display);
    return true;
}

}  // namespace platform
