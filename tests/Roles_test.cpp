// ctest-labels: integration concurrency
// ctest-resource-lock: jrx_launcher_semaphore
// End-to-end runs of the jrx executable in its three roles: which role its
// arguments and effective user select, what it writes to standard error and
// the exit code it ends with, and the clean-up after an update.
#include <fcntl.h>
#include <future>
#include <semaphore.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/LauncherEvent.h"
#include "core/WorkflowManager.h"
#include "testing/support/PrivateFolder.h"
#include "tests/JrxBundleRun.h"

namespace {

const uid_t kNobody = 65534;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// One run of jrx, started at once and collected later so that the runs of a
// test overlap (each run pauses about a second while it closes).
struct JrxRun {
    pid_t pid = -1;
    std::string err;
    int status = -1;
};

class RolesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The launcher's semaphore has a name of the whole machine, which
        // another copy of the suite may use now: as root, the test and its
        // runs have a /dev/shm of their own.
        testsupport::usePrivateFolder("/dev/shm");
        char tmpl[] = "/tmp/jrx-roles-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Makes <folder>/JRX.app with the executable, its settings and its
    // dictionaries; returns the bundle path.
    std::string makeBundle(const std::string& folder) {
        const std::string bundle = folder + "/JRX.app";
        EXPECT_EQ(system(("mkdir -p '" + bundle + "/Contents/MacOS' '" + bundle + "/Contents/Resources' && cp '" +
                          JRX_BINARY_DIR + "/core/jrx' '" + bundle + "/Contents/MacOS/jrx' && cp -R '" +
                          JRX_TEST_BUNDLE + "/Contents/Resources/Dictionary' '" + bundle +
                          "/Contents/Resources/' && chmod -R a+rX '" + dir_ + "'")
                             .c_str()),
                  0);
        std::ofstream ini(bundle + "/Contents/Resources/platform.ini");
        ini << "folders.root = " << dir_ << "/root\n"
            << "users.home = " << dir_ << "/home\n"
            << "system.version = 10.9.5\n"
            << "launchagents.loader = /bin/true\n";
        return bundle;
    }

    JrxRun start(const std::string& bundle, const std::vector<std::string>& args, uid_t asUser = 0) {
        JrxRun run;
        static int counter = 0;
        run.err = dir_ + "/stderr." + std::to_string(++counter);
        const std::string exe = bundle + "/Contents/MacOS/jrx";
        std::vector<std::string> all{exe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        run.pid = fork();
        if (run.pid == 0) {
            const int fd = open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            jrxtest::useOwnIpcNamespace();
            if (asUser != 0 && (setgroups(0, nullptr) != 0 || setgid(asUser) != 0 || setuid(asUser) != 0)) _exit(99);
            // No display: a window run stops at once instead of showing its
            // window (the window runs are tested under their own X server).
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            execv(exe.c_str(), argv.data());
            _exit(98);
        }
        return run;
    }

    // Waits up to a minute; a run that does not end fails the test.
    void finish(JrxRun& run) {
        for (int waited = 0; waited < 60000; waited += 10) {
            if (waitpid(run.pid, &run.status, WNOHANG) == run.pid) return;
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        kill(run.pid, SIGKILL);
        waitpid(run.pid, &run.status, 0);
        ADD_FAILURE() << "jrx did not end within a minute";
        run.status = -1;
    }

    static int exitCode(const JrxRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

    std::string dir_;
};

TEST_F(RolesTest, RoleByArgumentsAndUser) {
    if (geteuid() != 0) GTEST_SKIP() << "the elevated role needs root";
    const std::string bundle = makeBundle(dir_ + "/Downloads");
    const std::string refused = makeBundle(dir_ + "/root/Applications/Utilities/Tarvo Skyloom/Sub");
    const std::string direct = makeBundle(dir_ + "/root/Applications/Utilities/Tarvo Skyloom");
    struct Case {
        const char* what;
        std::string bundle;
        std::vector<std::string> args;
        uid_t user;
        int exit;  // -2: the code the run printed
        std::string stderrStart;
        JrxRun run;
    } cases[] = {
        {"window", bundle, {}, 0, 1, "Starting Installer...\nThe installer window cannot be shown", {}},
        {"window in repair", bundle, {"--mode=repair"}, 0, 1, "Starting Installer...\nThe installer window", {}},
        {"silent", bundle, {"--mode=silent"}, 0, -2, "Starting Installer...\nSome error occured", {}},
        {"refused location",
         refused,
         {"--mode=silent"},
         0,
         255,
         "Starting Installer...\nThe installer cannot start: it lies inside " + dir_ +
             "/root/Applications/Utilities/Tarvo Skyloom, the folder of an application it installs; move it to "
             "another folder and start it again.\n",
         {}},
        {"directly in the utilities folder", direct, {}, 0, 1, "Starting Installer...\nThe installer window", {}},
        {"parent", bundle, {"--mode=silent"}, kNobody, -3, "", {}},
    };
    for (Case& c : cases) c.run = start(c.bundle, c.args, c.user);
    for (Case& c : cases) {
        finish(c.run);
        const std::string err = readFile(c.run.err);
        const int code = exitCode(c.run);
        EXPECT_EQ(err.compare(0, c.stderrStart.size(), c.stderrStart), 0) << c.what << ": " << err;
        if (c.exit == -2) {
            // The silent run ends with its result code and says so.
            const std::string marker = "Installer returning with erro code ";
            const size_t at = err.find(marker);
            ASSERT_NE(at, std::string::npos) << c.what << ": " << err;
            const int printed = std::atoi(err.c_str() + at + marker.size());
            EXPECT_NE(printed, 0) << c.what;
            EXPECT_EQ(code, printed & 0xff) << c.what;
        } else if (c.exit == -3) {
            // The parent passes on the relaunch's result and writes nothing.
            EXPECT_NE(code, 0) << c.what;
            EXPECT_EQ(err, "") << c.what;
        } else {
            EXPECT_EQ(code, c.exit) << c.what << ": " << err;
        }
        if (c.exit == 255) {
            // A start-up failure: the reason, and nothing more.
            EXPECT_EQ(err, c.stderrStart) << c.what;
        }
        if (c.stderrStart.empty() && c.exit == 1) {
            EXPECT_EQ(err, "") << c.what;
        }
    }
}

// Posts the launcher semaphore until `done` holds (a poster that comes before
// the waiter opened it would otherwise wake nobody); false after a minute.
template <typename Done>
bool postUntil(Done done) {
    for (int i = 0; i < 6000; ++i) {
        sem_t* s = sem_open(kLauncherSemaphoreName, 0);
        if (s != SEM_FAILED) {
            sem_post(s);
            sem_close(s);
        }
        for (int j = 0; j < 10; ++j) {
            if (done()) return true;
            struct timespec ts = {0, 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    return false;
}

// Everything that uses the launcher's semaphore runs in this one test, one
// waiter at a time: the semaphore's name is shared by the whole machine.
TEST_F(RolesTest, LauncherWaitsForTheSignal) {
    sem_unlink(kLauncherSemaphoreName);
    {
        std::future<int> waiter = std::async(std::launch::async, waitForTheEventFromJRXToLaunchSLD);
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        EXPECT_TRUE(postUntil([&] { return waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(waiter.get(), 0);
        // The name is removed after the wait.
        sem_t* again = sem_open(kLauncherSemaphoreName, 0);
        EXPECT_EQ(again, SEM_FAILED);
        if (again != SEM_FAILED) sem_close(again);
    }
    const std::string bundle = makeBundle(dir_ + "/Downloads");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        uid_t user;
    } cases[] = {
        {"launcher", {"--mode=sldLauncher"}, 0},
        {"launcher takes no other option", {"--mode=sldLauncher", "--mode=silent"}, 0},
        {"launcher as a user", {"--mode=sldLauncher", "--mode=update"}, geteuid() == 0 ? kNobody : 0},
    };
    for (const Case& c : cases) {
        JrxRun run = start(bundle, c.args, c.user);
        // It waits: still running a while after it started.
        struct timespec ts = {0, 300 * 1000 * 1000};
        nanosleep(&ts, nullptr);
        EXPECT_EQ(waitpid(run.pid, &run.status, WNOHANG), 0) << c.what << " ended without the signal";
        EXPECT_TRUE(postUntil([&] { return waitpid(run.pid, &run.status, WNOHANG) == run.pid; })) << c.what;
        EXPECT_EQ(exitCode(run), 1) << c.what;
        EXPECT_EQ(readFile(run.err), "") << c.what;
        EXPECT_TRUE(exists(bundle)) << c.what << ": a launcher never cleans up";
    }

    // All three as processes: the launcher waits, the updating process posts
    // (the workflow's own signal), and the desktop application (the stand-in,
    // installed where the launcher looks for it) starts with the launch list.
    const std::string sldFolder = dir_ + "/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS";
    ASSERT_EQ(system(("mkdir -p '" + sldFolder + "' && cp '" + JRX_BINARY_DIR +
                      "/testing/desktop-app/jrx_test_desktop_app' '" + sldFolder + "/Skyloom' && chmod -R a+rX '" +
                      dir_ + "' && chmod 0777 '" + sldFolder + "'")
                         .c_str()),
              0);
    JrxRun launcher = start(bundle, {"--mode=sldLauncher", "--workflowId=W1"});
    bool waiting = false;
    for (int i = 0; i < 12000 && !waiting; ++i) {  // a minute at most
        sem_t* s = sem_open(kLauncherSemaphoreName, 0);
        if (s != SEM_FAILED) {
            sem_close(s);
            waiting = true;
        } else {
            struct timespec ts = {0, 5 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    ASSERT_TRUE(waiting) << "the launcher never waited";
    WorkflowManager updating;
    updating.signalLauncherProcess();
    finish(launcher);
    EXPECT_EQ(exitCode(launcher), 1);
    const std::string record = sldFolder + "/launches.log";
    for (int i = 0; i < 6000 && readFile(record).find("end\n") == std::string::npos; ++i) {  // a minute at most
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    std::vector<std::string> args;
    {
        std::istringstream in(readFile(record));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.compare(0, 10, "launch uid"), 0) << line;
        while (std::getline(in, line) && line != "end") args.push_back(line);
    }
    ASSERT_EQ(args.size(), 9u) << readFile(record);
    const std::string helper = args[2].substr(std::string("--helperBridgeName=").size());
    EXPECT_EQ(helper.size(), 36u) << args[2];
    EXPECT_EQ(args[4].compare(0, 26, "--jrxInstallerWorkflowID={"), 0) << args[4];
    args[4] = "ID2";
    EXPECT_EQ(args, (std::vector<std::string>{"--appletVersion=1.0", "--mode=JRX", "--helperBridgeName=" + helper,
                                              "--jrxWorkflowID=W1", "ID2", "--mode=sldLauncher",
                                              "--prvHelperPipeName=" + helper, "--shouldLaunchSLD=false",
                                              "--workflowId=W1"}));
}

TEST_F(RolesTest, UpdateCleanupKeepsTheUsersFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "the elevated role needs root";
    struct Case {
        const char* folder;
        std::string arg;
        bool otherFile;
        bool bundleGone, folderGone;
        std::string bundle;
        JrxRun run;
    } cases[] = {
        {"Downloads", "--mode=update", true, true, false, "", {}},
        {"Lonely", "--mode=update", false, true, true, "", {}},
        {"Blank", "--mode=update ", false, false, false, "", {}},
    };
    for (Case& c : cases) {
        const std::string folder = dir_ + "/" + c.folder;
        c.bundle = makeBundle(folder);
        std::ofstream(folder + "/TarvoDXL.dylib") << "library";
        if (c.otherFile) std::ofstream(folder + "/holiday.jpg") << "keep";
        c.run = start(c.bundle, {c.arg});
    }
    for (Case& c : cases) {
        finish(c.run);
        const std::string folder = dir_ + "/" + c.folder;
        EXPECT_EQ(!exists(c.bundle), c.bundleGone) << c.folder << ": " << readFile(c.run.err);
        EXPECT_EQ(!exists(folder + "/TarvoDXL.dylib"), c.bundleGone) << c.folder;
        EXPECT_EQ(!exists(folder), c.folderGone) << c.folder;
        if (c.otherFile) {
            EXPECT_EQ(readFile(folder + "/holiday.jpg"), "keep");
        }
    }
}

}  // namespace
