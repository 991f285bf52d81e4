// jrx_test_elevate PROGRAM [ARGS...]: the elevation command of the end-to-end
// tests, standing in for the desktop's password prompt. A test installs a
// copy setuid root in its own folder and removes it afterwards. The copy runs
// PROGRAM as root only when PROGRAM is exactly the path written in
// "elevate.allow" beside it, a file that root owns and no one else can write;
// anything else is refused with exit status 127, as the desktop's prompt
// refuses a caller it does not authorise (126 would say that the user
// dismissed the prompt). The program starts with a minimal environment, so
// nothing of the caller's reaches a root process. Each start is recorded in
// "elevate.log" beside the tool: the caller's user id and the arguments, one
// a line.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {
const int kRefused = 127;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return kRefused;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return kRefused;
    self[n] = 0;
    std::string folder(self);
    folder = folder.substr(0, folder.rfind('/'));

    int fd = open((folder + "/elevate.allow").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kRefused;
    struct stat st;
    char allowed[PATH_MAX] = {0};
    ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0
                      ? read(fd, allowed, sizeof allowed - 1)
                      : -1;
    close(fd);
    if (got <= 0) return kRefused;
    std::string program(allowed, static_cast<size_t>(got));
    while (!program.empty() && (program.back() == '\n' || program.back() == '\r')) program.pop_back();
    if (program != argv[1]) return kRefused;

    const uid_t caller = getuid();
    if (setgid(0) != 0 || setuid(0) != 0) return kRefused;
    {
        std::ofstream log(folder + "/elevate.log", std::ios::app);
        log << "caller=" << caller << "\n";
        for (int i = 1; i < argc; ++i) log << argv[i] << "\n";
        log << "end\n";
    }
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* env[] = {path, nullptr};
    execve(argv[1], argv + 1, env);
    return 127;
}
