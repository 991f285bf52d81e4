// Helpers of the end-to-end runs: a copy of the test bundle (JRX.app) in a
// fresh folder with its own settings, a run of its jrx as a process with a
// time limit, and what a run leaves behind (logs, the install library's
// journal, the work folder).
//
// Threads: one test thread per object.
#ifndef JRX_TESTS_JRXBUNDLERUN_H
#define JRX_TESTS_JRXBUNDLERUN_H

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jrxtest {

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every regular file under `folder`, recursively, not following links.
inline void listFiles(const std::string& folder, std::vector<std::string>& out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            listFiles(path, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(path);
    }
    closedir(d);
}

// Called in a child process that is about to become a run of jrx, while it
// is still root: moves it into a System V IPC namespace of its own, so that
// the installer locks it takes and the sets it leaves are its own, and no
// other installer of the machine or parallel test can hold its locks. Where
// the namespace cannot be made (not root, or no right to), the run shares
// the machine's.
inline void useOwnIpcNamespace() {
    if (geteuid() == 0) (void)unshare(CLONE_NEWIPC);
}

struct JrxResult {
    bool exited = false;    // ended by itself (not killed by the time limit)
    int exitCode = -1;      // exit status, or -signal
    std::string err, out;   // standard error and output
    std::string journal;    // the test install library's journal, when it was loaded
    std::string dxlFolder;  // where the loaded library lay
};

class JrxBundle {
public:
    // Makes <folder>/JRX.app from the built test bundle; `settings` are added
    // to its platform.ini. The folder also receives "root" (local domain) and
    // "home" (console user's home).
    JrxBundle(const std::string& folder, const std::map<std::string, std::string>& settings) : folder_(folder) {
        bundle_ = folder + "/JRX.app";
        ok_ = std::system(("cp -R '" JRX_TEST_BUNDLE "' '" + bundle_ + "' && mkdir -p '" + folder + "/root' '" +
                           folder + "/home' && chmod -R a+rX '" + folder + "'")
                              .c_str()) == 0;
        std::ofstream ini(bundle_ + "/Contents/Resources/platform.ini", std::ios::app);
        ini << "folders.root = " << folder << "/root\n"
            << "users.home = " << folder << "/home\n";
        for (const auto& kv : settings) ini << kv.first << " = " << kv.second << "\n";
        ok_ = ok_ && static_cast<bool>(ini);
    }

    bool ok() const { return ok_; }
    const std::string& path() const { return bundle_; }
    std::string executable() const { return bundle_ + "/Contents/MacOS/jrx"; }
    std::string root() const { return folder_ + "/root"; }
    std::string home() const { return folder_ + "/home"; }
    std::string logFolder() const { return home() + "/Library/Logs"; }

    // Every log file's text, concatenated.
    std::string logs() const {
        std::vector<std::string> files;
        listFiles(logFolder(), files);
        std::string all;
        for (const std::string& f : files) all += readWhole(f);
        return all;
    }

    // Starts jrx with `args` in its own process group and IPC namespace, as
    // the user `asUser` when it is not 0 (group nogroup); standard error and
    // output go to files of the folder named after `tag`. `inNamespace`, when
    // given, runs in the new namespace just before jrx starts there (still
    // as root); when it returns false jrx is not started (exit status 124).
    pid_t start(const std::vector<std::string>& args, const std::string& tag, uid_t asUser = 0,
                const std::function<bool()>& inNamespace = nullptr) {
        errFile_ = folder_ + "/stderr." + tag;
        outFile_ = folder_ + "/stdout." + tag;
        std::vector<std::string> all{executable()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            dup2(out, 1);
            setpgid(0, 0);
            useOwnIpcNamespace();
            if (inNamespace && !inNamespace()) _exit(124);
            if (asUser != 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(asUser) != 0)) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for a run started by start(), killing it after `limit`; meanwhile
    // follows the install
    // library that the run loads, so its journal can be read after the run
    // has removed its work folder.
    JrxResult wait(pid_t pid, std::chrono::seconds limit) {
        JrxResult r;
        const auto end = std::chrono::steady_clock::now() + limit;
        int journalFd = -1;
        int status = 0;
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                r.exited = true;
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            if (journalFd < 0) followLibrary(pid, r, journalFd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            r.exitCode = -WTERMSIG(status);
        if (journalFd >= 0) {
            char buffer[4096];
            ssize_t n;
            lseek(journalFd, 0, SEEK_SET);
            while ((n = read(journalFd, buffer, sizeof buffer)) > 0) r.journal.append(buffer, static_cast<size_t>(n));
            close(journalFd);
        }
        r.err = readWhole(errFile_);
        r.out = readWhole(outFile_);
        return r;
    }

    JrxResult run(const std::vector<std::string>& args, std::chrono::seconds limit, const std::string& tag = "run") {
        return wait(start(args, tag), limit);
    }

    // run(), with `inNamespace` as for start().
    JrxResult runInNamespace(const std::vector<std::string>& args, std::chrono::seconds limit, const std::string& tag,
                             const std::function<bool()>& inNamespace) {
        return wait(start(args, tag, 0, inNamespace), limit);
    }

private:
    // Finds the library the run holds open and, once its journal exists, opens
    // the journal (the descriptor keeps the text after the folder is removed).
    static void followLibrary(pid_t pid, JrxResult& r, int& journalFd) {
        if (r.dxlFolder.empty()) {
            const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
            DIR* d = opendir(fds.c_str());
            if (!d) return;
            while (dirent* e = readdir(d)) {
                char target[4096];
                ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
                if (n <= 0) continue;
                target[n] = 0;
                std::string t = target;
                const std::string name = "/TarvoDXL.dylib";
                if (t.size() > name.size() && t.compare(t.size() - name.size(), name.size(), name) == 0) {
                    r.dxlFolder = t.substr(0, t.size() - name.size());
                    break;
                }
            }
            closedir(d);
        }
        if (!r.dxlFolder.empty()) journalFd = open((r.dxlFolder + "/TarvoDXL.journal").c_str(), O_RDONLY | O_CLOEXEC);
    }

    std::string folder_, bundle_, errFile_, outFile_;
    bool ok_ = false;
};

// The elevation tool of testing/ (standing in for the desktop's password
// prompt, and clearing the environment as it does) installed setuid root in
// <folder>/elevate, allowed to run one program only; it records each start
// in elevate.log there. Needs root. The setuid copy goes with the object.
class ElevationTool {
public:
    ElevationTool() = default;
    ~ElevationTool() {
        if (!tool_.empty()) unlink(tool_.c_str());
    }
    ElevationTool(const ElevationTool&) = delete;
    ElevationTool& operator=(const ElevationTool&) = delete;

    bool install(const std::string& folder, const std::string& program) {
        folder_ = folder + "/elevate";
        if (mkdir(folder_.c_str(), 0755) != 0) return false;
        tool_ = folder_ + "/jrx_test_elevate";
        if (std::system(("cp '" JRX_BINARY_DIR "/testing/elevate/jrx_test_elevate' '" + tool_ + "'").c_str()) != 0)
            return false;
        std::ofstream allow(folder_ + "/elevate.allow");
        allow << program << "\n";
        allow.close();
        return chown(tool_.c_str(), 0, 0) == 0 && chmod(tool_.c_str(), 04755) == 0 &&
               chmod((folder_ + "/elevate.allow").c_str(), 0644) == 0 && static_cast<bool>(allow);
    }

    // The path to name as the settings' elevation command.
    const std::string& path() const { return tool_; }
    // The starts recorded: "caller=<uid>", the arguments, "end", one a line.
    std::string log() const { return readWhole(folder_ + "/elevate.log"); }

private:
    std::string folder_, tool_;
};

// A test made of runs of jrx as root: each test gets a fresh folder (dir_)
// for its bundle, removed afterwards; the test is skipped for other users.
// A subclass that adds to SetUp calls this one first and stops when it
// skipped or failed.
class RootRunTest : public ::testing::Test {
protected:
    explicit RootRunTest(const char* whyRoot = "a silent install runs as root", const char* prefix = "jrx-e2e")
        : whyRoot_(whyRoot), prefix_(prefix) {}

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << whyRoot_;
        std::string tmpl = "/tmp/" + prefix_ + "-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    bool setUpStopped() const { return IsSkipped() || HasFatalFailure(); }

    // Where the installed copy of the install library belongs, in the local
    // domain of the bundle made in dir_.
    std::string installedLibrary() const {
        return dir_ + "/root/Library/Application Support/Tarvo/Hearthset/Core/TarvoDXL.dylib";
    }

    std::string dir_;

private:
    std::string whyRoot_;
    std::string prefix_;
};

}  // namespace jrxtest

#endif  // JRX_TESTS_JRXBUNDLERUN_H
