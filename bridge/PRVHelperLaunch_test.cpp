// ctest-labels: integration concurrency
#include "bridge/PRVHelperLaunch.h"
#include "bridge/TrustedFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/HelperAuthToken.h"
#include "core/session/JRXSessionProxy.h"
#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "testing/support/TempFolder.h"
#include "testing/support/TestSigner.h"
#include "util/Clock.h"
#include "util/CommBridgeImpl.h"
#include "util/CommunicationBridge.h"
#include "util/FileUtils.h"
#include "util/SpecialFolderId.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

const std::string kCa = testsupport::TestSigner::caFolder();
const std::string kHelper = std::string(JRX_BINARY_DIR) + "/testing/helper/jrx_test_helper";

class HelperHandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TempFolder::make("helper");
        ASSERT_FALSE(dir.empty());
        static std::atomic<int> counter{0};
        pipeName = "jrxhelpertest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        values = {{HelperAuthToken::kPrefixKey, "ABCDE"},
                  {HelperAuthToken::kSuffixKey, "XYZ"},
                  {platform::CodeSigning::kTrustAnchorsKey, kCa + "ca.pem"},
                  {"folders.root", dir},
                  {"system.version", "10.7.0"}};
        platform::Settings::useValues(values);
        settingsFile = dir + "/platform.ini";
        writeSettings(settingsFile, "ABCDE", "XYZ");
        session.reset(new JRXSessionProxy());
        session->commBridge = new CommBridgeImpl();
        setHelperSession(session.get());
        setHelperClock(nullptr);
        resetHelperHandshakeStop();
        resetHelperLaunched();
    }
    void TearDown() override {
        closeHelperChannel();
        waitForHelper();
        setHelperSession(nullptr);
        setHelperClock(nullptr);
        resetHelperHandshakeStop();
        resetHelperLaunched();
        session.reset();
        platform::Settings::useValues({});
        for (const char* end : {"_IN", "_OUT"}) unlink(("/tmp/" + pipeName + end).c_str());
        TempFolder::remove(dir);
    }

    void writeSettings(const std::string& path, const std::string& prefix, const std::string& suffix) {
        writeFile(path, std::string(HelperAuthToken::kPrefixKey) + " = " + prefix + "\n" + HelperAuthToken::kSuffixKey +
                            " = " + suffix + "\n");
    }

    // Starts the test helper directly with a scenario of `lines`, and waits
    // until it runs: the handshake gives the helper a few seconds to open the
    // pipes, which must not go on starting the program on a busy machine.
    void startHelper(const std::string& lines) {
        const std::string scenario = dir + "/scenario";
        const std::string journalPath = dir + "/journal";
        writeFile(scenario, "settings = " + settingsFile + "\njournal = " + journalPath + "\n" + lines);
        std::vector<std::string> args = {kHelper, "--pipename=" + pipeName, "--scenario=" + scenario};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        ASSERT_EQ(0, posix_spawn(&helperPid, kHelper.c_str(), nullptr, nullptr, argv.data(), environ));
        const int64_t deadline = Clock::real().nowMs() + 60000;
        while (readFile(journalPath).find("started pipe=" + pipeName + " ") == std::string::npos) {
            ASSERT_LT(Clock::real().nowMs(), deadline) << "the helper did not start";
            Clock::real().sleepMs(5);
        }
    }

    // Puts the test helper where the launch looks for it, with a scenario
    // beside it, behind an elevation command that runs it as it is; returns
    // its path.
    std::string installHelper() {
        values["elevation.command"] = "env";
        platform::Settings::useValues(values);
        std::string path;
        getPRVHelperPath(path);
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(kHelper, path);
        chmod(path.c_str(), 0755);
        writeFile(path + ".scenario", "settings = " + settingsFile + "\njournal = " + dir + "/journal\n");
        return path;
    }

    // Ends a helper that waits on (tests of a silent helper do not need its
    // own time-outs).
    void killHelper() {
        if (helperPid > 0) kill(helperPid, SIGKILL);
        waitForHelper();
    }

    void waitForHelper() {
        if (helperPid <= 0) return;
        int status = 0;
        waitpid(helperPid, &status, 0);
        helperPid = -1;
    }

    // The helper's journal once it has ended.
    std::string journal() {
        waitForHelper();
        return readFile(dir + "/journal");
    }

    std::string dir, pipeName, settingsFile;
    std::map<std::string, std::string> values;
    std::unique_ptr<JRXSessionProxy> session;
    pid_t helperPid = -1;
};

TEST_F(HelperHandshakeTest, SucceedsThenReinitNamesTheNextPipe) {
    startHelper("");
    ASSERT_EQ(0, performHelperHandshake(pipeName));
    EXPECT_TRUE(session->commBridge->isInitialised());  // left open for REINIT
    session->prvHelperPipeName = "next-client-pipe";
    sendReinitToHelper();
    EXPECT_EQ("next-client-pipe", session->helperBridgeName);
    EXPECT_EQ(1, closeHelperChannel());
    EXPECT_FALSE(session->commBridge->isInitialised());
    const std::string log = journal();
    EXPECT_NE(std::string::npos, log.find("auth token=valid length=32 pid=" + std::to_string(getpid()))) << log;
    EXPECT_NE(std::string::npos, log.find("reinit pipeName=next-client-pipe")) << log;
}

TEST_F(HelperHandshakeTest, ReinitWithoutAPipeNameSendsANewGuid) {
    startHelper("");
    ASSERT_EQ(0, performHelperHandshake(pipeName));
    sendReinitToHelper();
    const std::string name = session->helperBridgeName;
    EXPECT_EQ(36u, name.size());
    closeHelperChannel();
    EXPECT_NE(std::string::npos, journal().find("reinit pipeName=" + name));
}

TEST_F(HelperHandshakeTest, AuthRespResults) {
    struct Case {
        const char* scenario;
        int expected;
    } cases[] = {
        {"auth_resp = signstatus_false\n", 73},
        {"auth_resp = estatus_false\n", 24},
        {"auth_resp = yes\n", 0},
        {"auth_resp = garbage\n", 1},
        {"sync = wrong\n", 1},
        {"sync = close\n", 1},  // the channel's error packet fails the SYNC check
    };
    const std::string base = pipeName;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        for (const char* end : {"_IN", "_OUT"}) unlink(("/tmp/" + pipeName + end).c_str());
        pipeName = base + "-" + std::to_string(round++);
        startHelper(std::string(c.scenario) + "reinit_wait_ms = 0\n");
        EXPECT_EQ(c.expected, performHelperHandshake(pipeName));
        if (c.expected != 0) {
            EXPECT_FALSE(session->commBridge->isInitialised());  // closed on failure
        }
        closeHelperChannel();
        killHelper();
    }
}

TEST_F(HelperHandshakeTest, HelperWithOtherTokenConstantsRefusesTheToken) {
    writeSettings(settingsFile, "OTHER", "XYZ");
    startHelper("");
    EXPECT_EQ(24, performHelperHandshake(pipeName));
    EXPECT_NE(std::string::npos, journal().find("auth token=invalid"));
}

TEST_F(HelperHandshakeTest, LateSyncWithinTheLimitIsAccepted) {
    startHelper("sync_delay_ms = 300\n");
    EXPECT_EQ(0, performHelperHandshake(pipeName));
}

TEST_F(HelperHandshakeTest, SilentHelperTimesOutAfterAnHourOfTestTime) {
    TestClock clock;
    setHelperClock(&clock);
    startHelper("sync = none\n");
    EXPECT_EQ(1, performHelperHandshake(pipeName));
    EXPECT_EQ(static_cast<int64_t>(kHelperSyncTimeoutMs), clock.totalSleptMs());
    EXPECT_FALSE(session->commBridge->isInitialised());
    killHelper();
}

// Waits for real until `switchNow` says so, in test time after that; counts
// the time asked for either way. A real helper's SYNC comes after however
// long a busy machine takes to start it: the wait for it must last that long
// for real, where a test clock would spend its hour in a few seconds.
class RealUntilClock : public Clock {
public:
    explicit RealUntilClock(std::function<bool()> switchNow) : switchNow_(std::move(switchNow)) {}
    int64_t nowMs() override { return test_.nowMs(); }
    int64_t wallTimeMs() override { return Clock::real().wallTimeMs(); }
    void sleepMs(int64_t ms) override {
        ClockWakeup never;
        waitMs(never, ms);
    }
    bool waitMs(ClockWakeup& wakeup, int64_t ms) override {
        asked_ += ms;
        if (!inTestTime_) inTestTime_ = switchNow_();
        return inTestTime_ ? test_.waitMs(wakeup, ms) : Clock::real().waitMs(wakeup, ms);
    }
    int64_t askedMs() const { return asked_; }

private:
    std::function<bool()> switchNow_;
    TestClock test_;
    std::atomic<bool> inTestTime_{false};
    std::atomic<int64_t> asked_{0};
};

TEST_F(HelperHandshakeTest, SilentAuthRespTimesOutAfterTenMinutes) {
    // The helper has received the AUTH, so the SYNC is in: the ten minutes
    // for the AUTH_RESP run in test time. Bounded for a helper that never
    // gets that far (the counts below then tell).
    const int64_t giveUpAt = Clock::real().nowMs() + 120000;
    RealUntilClock clock([this, giveUpAt] {
        return readFile(dir + "/journal").find("auth token=") != std::string::npos || Clock::real().nowMs() > giveUpAt;
    });
    setHelperClock(&clock);
    // Its SYNC as late as a busy machine made it (where the hour of test time
    // ran out first).
    startHelper("auth_resp = none\nsync_delay_ms = 2000\n");
    EXPECT_EQ(1, performHelperHandshake(pipeName));
    EXPECT_NE(std::string::npos, readFile(dir + "/journal").find("auth token=")) << "the helper had no AUTH";
    // The wait for SYNC asked for some time too.
    EXPECT_GE(clock.askedMs(), static_cast<int64_t>(kHelperAuthRespTimeoutMs));
    EXPECT_LT(clock.askedMs(), static_cast<int64_t>(kHelperSyncTimeoutMs));
    killHelper();
}

TEST_F(HelperHandshakeTest, StoppingTheWorkflowEndsTheWaitForSync) {
    startHelper("sync = none\n");
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopHelperHandshake();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, performHelperHandshake(pipeName));
    stopper.join();
    // Far below the wait for SYNC, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(session->commBridge->isInitialised());
    killHelper();
}

TEST_F(HelperHandshakeTest, HelperThatNeverOpensThePipeFailsAndTheChannelIsClosed) {
    TestClock clock;
    session->commBridge->setClock(&clock);
    startHelper("open_pipe = no\n");
    EXPECT_EQ(1, performHelperHandshake(pipeName));
    EXPECT_FALSE(session->commBridge->isInitialised());
}

TEST_F(HelperHandshakeTest, LaunchRefusesMissingAndUnsafeHelperFiles) {
    std::string path;
    ASSERT_TRUE(getPRVHelperPath(path));
    std::string shared;
    ASSERT_TRUE(FileUtils::getSpecialFolderPath(kSpecialFolderHearthset, shared));
    FileUtils::appendPathComponent(shared, "ElevationManager/Tarvo Installer");
    EXPECT_EQ(shared, path);
    EXPECT_EQ(41, launchPRVHelper());
    EXPECT_EQ(path, session->prvHelperPath);

    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(kHelper, path);
    chmod(path.c_str(), 0777);  // anyone could have replaced it
    EXPECT_EQ(73, launchPRVHelper());
    chmod(path.c_str(), 0755);
    ASSERT_EQ(
        0,
        system(("'" + std::string(JRX_BINARY_DIR) + "/testing/codesign/jrx_codesign' strip '" + path + "'").c_str()));
    EXPECT_EQ(73, launchPRVHelper());  // no signature
    EXPECT_FALSE(session->helperConnected);

    // Before 10.7 the manager's own Utilities folder holds it.
    values["system.version"] = "10.6.8";
    platform::Settings::useValues(values);
    ASSERT_TRUE(getPRVHelperPath(path));
    std::string manager;
    ASSERT_TRUE(FileUtils::getSpecialFolderPath(kSpecialFolderPravikUtilities, manager));
    FileUtils::appendPathComponent(manager, "SLM/Utilities/PRVHelper");
    EXPECT_EQ(manager, path);
}

// The helper is started by its path after the checks: a folder on that path
// that someone else could change would let them put another program in its
// place in between. Every folder from the root down is checked.
TEST_F(HelperHandshakeTest, LaunchRefusesAHelperInAFolderOthersCanChange) {
    const std::string path = installHelper();
    const std::string folder = fs::path(path).parent_path().parent_path().string();  // ".../ElevationManager"
    struct Case {
        const char* what;
        std::function<void()> arrange, restore;
    } cases[] = {
        {"a folder writable by others", [&] { chmod(folder.c_str(), 0777); }, [&] { chmod(folder.c_str(), 0755); }},
        {"a folder writable by its group", [&] { chmod(dir.c_str(), 0770); }, [&] { chmod(dir.c_str(), 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        EXPECT_EQ(73, launchPRVHelper());
        c.restore();
        EXPECT_FALSE(session->helperConnected);
    }
    if (geteuid() == 0) {
        // A folder of another user.
        ASSERT_EQ(0, chown(folder.c_str(), 65534, 65534));
        EXPECT_EQ(73, launchPRVHelper());
        ASSERT_EQ(0, chown(folder.c_str(), 0, 0));
    }
    // Reached through a link: the folders the link leads to are checked, and
    // the program is started there.
    const std::string link = dir + "/linked";
    ASSERT_EQ(0, symlink(fs::path(path).parent_path().c_str(), link.c_str()));
    TrustedFile file;
    std::string why;
    ASSERT_EQ(TrustedFile::kTrusted, file.openProgram(link + "/Tarvo Installer", &why)) << why;
    EXPECT_EQ(path, file.checkedPath());
    EXPECT_EQ(TrustedFile::kMissing, file.openProgram(dir + "/missing", &why));
    EXPECT_EQ("", file.checkedPath());
    // Nothing was started by the refusals above.
    EXPECT_EQ("", readFile(dir + "/journal"));
}

TEST_F(HelperHandshakeTest, LaunchStartsTheTrustedHelperWithAdministratorRights) {
    const std::string path = installHelper();

    ASSERT_EQ(0, launchPRVHelper());
    EXPECT_TRUE(session->helperConnected);
    EXPECT_EQ(path, session->prvHelperPath);
    EXPECT_EQ(0, launchPRVHelper());  // connected already: nothing is started
    session->prvHelperPipeName = "after-install";
    sendReinitToHelper();
    closeHelperChannel();
    reapHelperProcesses(true);

    const std::string log = readFile(dir + "/journal");
    EXPECT_EQ(log.find("started"), log.rfind("started")) << log;  // one helper only
    EXPECT_NE(std::string::npos, log.find("auth token=valid length=32")) << log;
    EXPECT_NE(std::string::npos, log.find("reinit pipeName=after-install")) << log;
    // The pipe pair was named by a new GUID.
    const size_t at = log.find("started pipe=");
    ASSERT_NE(std::string::npos, at);
    const std::string name = log.substr(at + 13, 36);
    for (const char* end : {"_IN", "_OUT"}) unlink(("/tmp/" + name + end).c_str());
}

TEST(HelperMessagesTest, AuthRespTable) {
    auto resp = [](const std::string& children) { return "<msg>" + children + "</msg>"; };
    struct Case {
        std::string text;
        int expected;
    } cases[] = {
        {resp("<msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>true</signStatus>"), 0},
        {resp("<msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>false</signStatus>"), 73},
        {resp("<msgId>AUTH_RESP</msgId><eStatus>false</eStatus><signStatus>false</signStatus>"), 24},
        {resp("<msgId>AUTH_RESP</msgId><eStatus>false</eStatus>"), 24},
        {resp("<msgId>AUTH_RESP</msgId><eStatus>yes</eStatus><signStatus>no</signStatus>"), 0},
        {resp("<msgId>AUTH_RESP</msgId><eStatus>true</eStatus>"), 1},
        {resp("<msgId>AUTH_RESP</msgId><signStatus>true</signStatus>"), 1},
        {resp("<msgId>SYNC</msgId><eStatus>true</eStatus><signStatus>true</signStatus>"), 1},
        {"Pipe is closed on other end or is invalid", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, validateAuthRespPacket(c.text)) << c.text;
    EXPECT_TRUE(validateSyncPacket("<msg><msgId>SYNC</msgId></msg>"));
    EXPECT_FALSE(validateSyncPacket("<msg><msgId>SYNCED</msgId></msg>"));
    EXPECT_FALSE(validateSyncPacket("<other><msgId>SYNC</msgId></other>"));
    EXPECT_FALSE(validateSyncPacket("Pipe is closed on other end or is invalid"));
}

TEST(HelperMessagesTest, GoldenTokenForAFixedClock) {
    TestClock clock(true, 1700000000000LL);  // 2023-11-14 22:13:20 UTC
    setHelperClock(&clock);
    std::string text, token;
    getUtcDateTimeString(text);
    EXPECT_EQ("14112023:22:13", text);

    platform::Settings::useValues({});
    buildAuthToken(token);
    EXPECT_EQ("92771bb94b3d397c81455f20a43b7eff", token);  // the built-in constants
    platform::Settings::useValues({{HelperAuthToken::kPrefixKey, "ABCDE"}, {HelperAuthToken::kSuffixKey, "XYZ"}});
    buildAuthToken(token);
    EXPECT_EQ("c03e32c265118287fc9ce928b545f3e5", token);
    // Malformed constants fall back on the built-in ones.
    platform::Settings::useValues({{HelperAuthToken::kPrefixKey, "abcde"}, {HelperAuthToken::kSuffixKey, "TOOLONG"}});
    buildAuthToken(token);
    EXPECT_EQ("92771bb94b3d397c81455f20a43b7eff", token);
    // The next minute gives another token.
    clock.advanceMs(40000);
    buildAuthToken(token);
    EXPECT_NE("92771bb94b3d397c81455f20a43b7eff", token);

    buildAuthMessage(text, "0123456789abcdef0123456789abcdef", 4242);
    EXPECT_NE(std::string::npos, text.find("<msgId>AUTH</msgId>"));
    EXPECT_NE(std::string::npos, text.find("<token>0123456789abcdef0123456789abcdef</token>"));
    EXPECT_NE(std::string::npos, text.find("<pid>4242</pid>"));
    EXPECT_LT(text.find("<msgId>"), text.find("<token>"));
    EXPECT_LT(text.find("<token>"), text.find("<pid>"));
    platform::Settings::useValues({});
    setHelperClock(nullptr);
}

TEST(HelperMessagesTest, ShortTimeOutPollsNothing) {
    JRXSessionProxy session;
    session.commBridge = new CommBridgeImpl();
    setHelperSession(&session);
    TestClock clock;
    setHelperClock(&clock);
    std::string out;
    EXPECT_FALSE(readHelperPacket(out, 5));
    EXPECT_EQ(0, clock.totalSleptMs());
    setHelperSession(nullptr);
    setHelperClock(nullptr);
}

}  // namespace
