// ctest-labels: integration concurrency
// ctest-resource-lock: jrx_launcher_semaphore
// Update-mode runs of the jrx executable against the scripted stand-in of the
// desktop application: the start-up handshake, progress and errors reaching
// the application, its answers (retry, then cancel) steering the run, and a
// run whose application goes away while it waits for an answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/PrivateFolder.h"
#include "tests/JrxBundleRun.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Starts `all` with standard error to `err`; a run of jrx (`jrx` set) in an
// IPC namespace of its own.
pid_t spawn(const std::vector<std::string>& all, const std::string& err, bool jrx) {
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (jrx) jrxtest::useOwnIpcNamespace();
        execv(argv[0], argv.data());
        _exit(98);
    }
    return pid;
}

// The exit code, or -1 when it did not end within 2 minutes (then it is
// killed).
int finish(pid_t pid) {
    int status = 0;
    for (int waited = 0; waited < 120000; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

class UpdateModeTest : public jrxtest::RootRunTest {
protected:
    UpdateModeTest() : RootRunTest("the updating process runs as root", "jrx-update") {}

    void SetUp() override {
        RootRunTest::SetUp();
        if (setUpStopped()) return;
        // The run ends by posting the launcher's semaphore, whose name is the
        // whole machine's: in a /dev/shm of its own it wakes no launcher of
        // another copy of the suite.
        testsupport::usePrivateFolder("/dev/shm");
        bundle_ = dir_ + "/Downloads/JRX.app";
        ASSERT_EQ(system(("mkdir -p '" + bundle_ + "/Contents/MacOS' '" + bundle_ + "/Contents/Resources' && cp '" +
                          JRX_BINARY_DIR + "/core/jrx' '" + bundle_ + "/Contents/MacOS/jrx' && cp -R '" +
                          JRX_TEST_BUNDLE + "/Contents/Resources/Dictionary' '" + bundle_ + "/Contents/Resources/'")
                             .c_str()),
                  0);
        std::ofstream ini(bundle_ + "/Contents/Resources/platform.ini");
        ini << "folders.root = " << dir_ << "/root\n"
            << "users.home = " << dir_ << "/home\n"
            << "system.version = 10.9.5\n"
            << "launchagents.loader = /bin/true\n";
        pipe_ = "jrx-update-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter_);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        unlink(("/tmp/" + pipe_ + "_IN").c_str());
        unlink(("/tmp/" + pipe_ + "_OUT").c_str());
        RootRunTest::TearDown();
    }

    // Runs jrx in update mode and the stand-in with `script`; the transcript's
    // lines, the stand-in's and jrx's exit codes.
    std::vector<std::string> run(const std::string& script, int* sldExit, int* jrxExit) {
        const std::string scriptPath = dir_ + "/script", transcript = dir_ + "/transcript";
        std::ofstream(scriptPath) << script;
        const pid_t sld = spawn({std::string(JRX_BINARY_DIR) + "/testing/desktop-app/jrx_test_desktop_app",
                                 "--script=" + scriptPath, "--pipe=" + pipe_, "--transcript=" + transcript},
                                dir_ + "/sld.err", false);
        const pid_t jrx = spawn({bundle_ + "/Contents/MacOS/jrx", "--mode=update", "--sldPipeName=" + pipe_},
                                dir_ + "/jrx.err", true);
        *jrxExit = finish(jrx);
        *sldExit = finish(sld);
        return lines(readFile(transcript));
    }

    static int counter_;
    std::string bundle_, pipe_;
};

int UpdateModeTest::counter_ = 0;

TEST_F(UpdateModeTest, FailureAnsweredWithRetryThenCancel) {
    int sldExit = 0, jrxExit = 0;
    const std::vector<std::string> t =
        run("open\n"
            "expect JRX_STARTED\n"
            "start - proxyuser proxypass\n"
            "expect ERROR\n"
            "action RETRY\n"
            "expect ERROR\n"
            "action CANCEL\n"
            "drain 20000\n",
            &sldExit, &jrxExit);
    ASSERT_EQ(sldExit, 0) << readFile(dir_ + "/jrx.err");
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t.front(), "recv JRX_STARTED");
    EXPECT_EQ(t.back(), "closed") << "the run closes the channel when it ends";
    std::vector<std::string> errors, progress;
    for (const std::string& l : t) {
        if (l.compare(0, 10, "recv ERROR") == 0) errors.push_back(l);
        if (l.compare(0, 13, "recv PROGRESS") == 0) progress.push_back(l);
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], errors[1]) << "the retried step fails the same way";
    const std::string prefix = "recv ERROR errorType= errorCode=";
    ASSERT_EQ(errors[0].compare(0, prefix.size(), prefix), 0) << errors[0];
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0],
              "recv PROGRESS percent=1 isComplete=false isCancelEnabled=false IpcPackageUpdateStarted=false");
    // The run ends with the error's code.
    const int code = std::atoi(errors[0].c_str() + prefix.size());
    EXPECT_NE(code, 0);
    EXPECT_EQ(jrxExit, code & 0xff) << readFile(dir_ + "/jrx.err");
}

TEST_F(UpdateModeTest, ApplicationGoingAwayEndsTheRun) {
    int sldExit = 0, jrxExit = 0;
    const std::vector<std::string> t =
        run("open\n"
            "expect JRX_STARTED\n"
            "start - - -\n"
            "expect ERROR\n"
            "close\n",
            &sldExit, &jrxExit);
    EXPECT_EQ(sldExit, 0);
    // Without anyone to answer, the run ends instead of waiting for ever.
    EXPECT_NE(jrxExit, -1) << "jrx did not end";
    EXPECT_NE(jrxExit, 0) << readFile(dir_ + "/jrx.err");
}

TEST_F(UpdateModeTest, TheFirstAnswerMustBeTheStartRequest) {
    int sldExit = 0, jrxExit = 0;
    const std::vector<std::string> t =
        run("open\n"
            "expect JRX_STARTED\n"
            "action RETRY\n"
            "drain 20000\n",
            &sldExit, &jrxExit);
    EXPECT_EQ(t, (std::vector<std::string>{"recv JRX_STARTED", "closed"}));
    EXPECT_EQ(jrxExit, 201) << "a failed hand-shake is a failure, not a success";
}

}  // namespace
