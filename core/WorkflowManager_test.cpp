// ctest-labels: unit concurrency
#include "core/WorkflowManager.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/BridgeServices.h"
#include "core/JRXErrorCode.h"
#include "core/WorkflowTestSupport.h"
#include "core/session/JRXSessionProxy.h"
#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "ui/ViewMediator.h"
#include "util/BinarySemaphoreLock.h"
#include "util/Clock.h"
#include "util/SemaphoreLock.h"
#include "util/Logger.h"
#include "testing/support/TestSigner.h"

namespace {

using wftest::CapturingLogger;
using wftest::FakeView;
using wftest::TempDir;
using wftest::waitFor;

// ---------------------------------------------------------------------------
// Fakes

// The desktop-application channel and helper, as a test scripts them: by
// default the peer keeps listening and the helper starts.
class FakeBridge : public wftest::FakeBridge {
public:
    // Scripts the defaults that a test which changes nothing relies on: the peer keeps the channel
    // open and the helper launch returns 0. Tests flip peerListens to make the channel's reader
    // end at once, or set helperResult (for example 24) to make the helper launch fail.
    explicit FakeBridge(JRXSessionProxy* session_) : wftest::FakeBridge(session_) {
        peerListens = true;
        helperResult = 0;
    }
};

// Builds a system-check document that repeats one required major version in all three blocks: the
// plain one, the message one and the SLDC one. The message block always carries minor 1 and
// service pack 2, so systemCheckXml(0) gives the 0.1.2 that error 21's text quotes. A major of 99
// fails the check on the test machine, which the "OS too old" row depends on.
std::string systemCheckXml(int major) {
    const std::string m = std::to_string(major);
    return "<SystemCheck><checks>"
           "<os_version><major>" +
           m +
           "</major><minor>0</minor><service_pack>0</service_pack></os_version>"
           "<os_version_msg><major>" +
           m +
           "</major><minor>1</minor><service_pack>2</service_pack></os_version_msg>"
           "<os_version_sldc><majorsldc>" +
           m +
           "</majorsldc><minorsldc>0</minorsldc>"
           "<service_pack_sldc>0</service_pack_sldc></os_version_sldc>"
           "</checks></SystemCheck>";
}

// A workflow whose later work is scripted: every operation succeeds unless a
// test says otherwise, and every stepped state is recorded.
class TestWorkflow : public WorkflowManager {
public:
    // Writes a passing system check (major 0) and an empty product-info document into the test's
    // temporary directory, then hands the workflow the member TestClock. Members are initialised
    // before this body runs, so the clock already exists when it is passed. The files live in dir,
    // so dir must outlive the workflow.
    explicit TestWorkflow(TempDir& dir) {
        systemCheckPath = dir.write("systemCheck.xml", systemCheckXml(0));
        productInfoPath = dir.write("productInfo.xml", "<product_info/>");
        setClock(clock);
    }
    // The threads use this object's members: stop them before those go.
    ~TestWorkflow() override { stopThreads(); }

    // Keeps one entry per run through a state by dropping consecutive repeats. A state retried
    // over several passes, such as a held lock or a download that keeps failing, therefore appears
    // once, and the expected sequences list each state once. The mutex is needed because the test
    // thread reads the list while the workflow thread appends to it.
    void onStep(int state) override {
        std::lock_guard<std::mutex> lock(visitMutex);
        if (visited.empty() || visited.back() != state) visited.push_back(state);
    }
    // Polled from installThreadBody and from tests while the stepper is still running, so it reads
    // the list under the same mutex as onStep.
    bool visitedState(int state) {
        std::lock_guard<std::mutex> lock(visitMutex);
        return std::find(visited.begin(), visited.end(), state) != visited.end();
    }
    // Returns a copy taken under the lock, so a test can compare it after the run without racing a
    // late append.
    std::vector<int> visits() {
        std::lock_guard<std::mutex> lock(visitMutex);
        return visited;
    }

    // An empty path stands for a missing file. The "no system-check file" row clears
    // systemCheckPath to reach exit code 1 along this false return.
    bool getSystemCheckXmlPath(std::string& path) override {
        if (systemCheckPath.empty()) return false;
        path = systemCheckPath;
        return true;
    }
    bool getProductInfoXmlPath(std::string& path) override {
        if (productInfoPath.empty()) return false;
        path = productInfoPath;
        return true;
    }
    bool loadProxyCredentials() override { return true; }
    // Only the path "/" reads rootCaseSensitive; any other path, such as the console user's home,
    // reads homeCaseSensitive. The return value says whether the test could be made at all.
    // VolumeTestThatCannotBeMadePasses returns false with a case-sensitive root and expects the
    // step to pass anyway.
    bool isCaseSensitiveVolume(const std::string& path, bool& caseSensitive) override {
        caseSensitive = path == "/" ? rootCaseSensitive : homeCaseSensitive;
        return volumesTestable;
    }
    bool getConsoleUserHomeFolder(std::string& home) override {
        home = "/home/someone";
        return true;
    }
    // With fakeLocks, the default, every lock step succeeds without touching System V semaphores.
    // The lock tests clear it and give lockIds a key file, so the base class takes real semaphores
    // that another process can hold.
    bool acquireBootstrapperLock() override { return fakeLocks ? true : WorkflowManager::acquireBootstrapperLock(); }
    bool acquireJrxLock() override { return fakeLocks ? true : WorkflowManager::acquireJrxLock(); }
    // A result of 0 means no deployment lock is held. Any other value is taken as the code the
    // step reports: the failure table uses 81 for the binary probes and 82 for the counting one.
    int probeDeploymentLocks() override {
        return fakeLocks ? probeResult.load() : WorkflowManager::probeDeploymentLocks();
    }
    // Optionally reports an error first, as a real download could while it retries, and then
    // either fails or moves on to READ_APPLICATION_XML itself. If downloadXmlReports is 0 and
    // downloadXmlOk is false, nothing is reported, and the "download fails without a report" row
    // expects the run to end with 201.
    bool downloadApplicationXml() override {
        if (downloadXmlReports != 0) reportError(downloadXmlReports, downloadXmlRecoverable, downloadXmlRecoverable);
        if (!downloadXmlOk) return false;
        getSessionProxy()->workflowState = WorkflowState::READ_APPLICATION_XML;
        return true;
    }
    bool parseApplicationsXml(const std::string&) override { return parseOk; }
    bool readSldVersions() override { return true; }
    // On failure, a nonzero dxlCode is written to code. With dxlCode 0, code is left as the caller
    // set it, and the "selection fails without a code" row expects 201. On success the fake stores
    // a path that does not exist and moves to VALIDATE_DXL, so validation passes only while the
    // signer is faked.
    bool compareAndDownloadDXL(int& code) override {
        if (!dxlOk) {
            if (dxlCode) code = dxlCode;
            return false;
        }
        dxlPath = "/nowhere/TarvoDXL.dylib";
        getSessionProxy()->workflowState = WorkflowState::VALIDATE_DXL;
        return true;
    }
    // Unless realSigner is set, the chain is the scripted string, and an empty string counts as an
    // unreadable chain, which the failure table expects to end with 42. With realSigner, the base
    // class reads the file at path.
    bool getSignerChain(const std::string& path, std::string& chain) override {
        if (realSigner) return WorkflowManager::getSignerChain(path, chain);
        chain = signerChain;
        return !chain.empty();
    }
    // In fake mode only the exact string "Maker" is accepted. The default signerChain is that
    // string, and "Other" gives code 72.
    bool isMakerSigned(const std::string& chain) override {
        return realSigner ? WorkflowManager::isMakerSigned(chain) : chain == "Maker";
    }
    void setDxlPath(const std::string& path) { dxlPath = path; }
    bool loadDxl() override { return loadOk; }
    // Lets the "install thread not started" row fail here without a thread. Otherwise the base
    // class starts the thread that runs installThreadBody.
    bool startInstallThread() override {
        if (!installThreadStarts) return false;
        return WorkflowManager::startInstallThread();
    }
    // Sets what the real install thread is expected to leave behind. The status becomes the exit
    // code. The state becomes TERMINATE on failure, LAUNCH_HELPER for window runs and update-mode
    // runs, and TERMINATE for other silent runs. A silent LEGACY run with status 0 therefore
    // visits no helper or launch state.
    void installThreadBody() override {
        // Finish only once the stepper has seen INSTALLING (bounded, so a
        // broken stepper fails the test instead of hanging it).
        for (int i = 0; i < 6000 && !visitedState(WorkflowState::INSTALLING); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        JRXSessionProxy* session = getSessionProxy();
        session->exitCode = installStatus.load();
        if (installStatus != 0)
            session->workflowState = WorkflowState::TERMINATE;
        else if (!session->silent || session->runMode == JRXRunMode::AUTO_UPDATE)
            session->workflowState = WorkflowState::LAUNCH_HELPER;
        else
            session->workflowState = WorkflowState::TERMINATE;
    }
    bool checkCustomizedMode() override { return true; }
    bool launchApplication() override {
        if (onLaunch) onLaunch();
        return launchOk;
    }
    bool isSldcSupported() override { return true; }
    void loadLaunchAgent() override { ++launchAgentLoads; }
    void signalLauncherProcess() override { ++launcherSignals; }
    bool touchCredentialStore() override { return true; }

    // Swaps the class logger for one that keeps its lines.
    CapturingLogger* captureLog() {
        // Deletes the inherited logger and puts a capturing one in its place, so any pointer to
        // the old logger must not be used afterwards. The workflow keeps the new pointer, and
        // tests use the returned one only while their rig lives.
        auto* capture = new CapturingLogger();
        delete logger;
        logger = capture;
        return capture;
    }
    using WorkflowManager::lockIds;

    // The test clock handed to the workflow by the constructor. StopThreadsEndsAPauseInProgress
    // replaces it with a real clock through setClock.
    TestClock clock;
    std::string systemCheckPath, productInfoPath;
    // These switches are atomic because the workflow and install threads read them while the test
    // thread may change them in the middle of a run.
    std::atomic<bool> rootCaseSensitive{false}, homeCaseSensitive{false}, volumesTestable{true};
    std::atomic<bool> fakeLocks{true};
    std::atomic<int> probeResult{0};
    std::atomic<bool> downloadXmlOk{true};
    std::atomic<int> downloadXmlReports{0};
    std::atomic<bool> downloadXmlRecoverable{false};
    // Each flag makes one scripted step fail when it is false. All of them start true, so an
    // untouched rig runs through to the end.
    std::atomic<bool> parseOk{true}, dxlOk{true}, loadOk{true}, launchOk{true}, installThreadStarts{true};
    std::atomic<int> dxlCode{0};
    // The default passes isMakerSigned, so validation succeeds unless a test changes this string
    // or sets realSigner.
    std::string signerChain = "Maker";
    // A plain bool, because tests set it before executeState runs on their own thread.
    bool realSigner = false;
    std::atomic<int> installStatus{0};
    std::atomic<int> launchAgentLoads{0}, launcherSignals{0};
    // Called on the workflow thread as the application is launched.
    std::function<void()> onLaunch;
    std::mutex visitMutex;
    // Guarded by visitMutex. It holds the state ids in the order they were first stepped, with
    // consecutive repeats collapsed.
    std::vector<int> visited;
};

// Session, view, bridge and workflow of one test.
struct Rig {
    // Members are built in declaration order: telemetry, dir, session, view, bridge (bound to
    // session), then workflow (which writes its files into dir). That order is why the initialiser
    // list may use &session and dir. Silent rigs start at SYSTEM_CHECK and window rigs at
    // INIT_SCREEN, and init runs last, so a rig can be stepped at once.
    explicit Rig(bool silent, int runMode = JRXRunMode::LEGACY) : bridge(&session), workflow(dir) {
        // Telemetry goes nowhere: a real sender thread would outlive the test.
        EtsReporter::destroyInstance();
        EtsReporter::useClient(&telemetry);
        session.silent = silent;
        session.runMode = runMode;
        session.workflowState = silent ? WorkflowState::SYSTEM_CHECK : WorkflowState::INIT_SCREEN;
        EXPECT_TRUE(workflow.init(&session, &view));
    }
    // Stops the workflow's threads before any member is destroyed. It then detaches the reporter
    // from the quiet client, which dies with the rig.
    ~Rig() {
        workflow.stopThreads();
        EtsReporter::destroyInstance();
        EtsReporter::useClient(nullptr);
    }
    wftest::QuietTelemetry telemetry;
    TempDir dir;
    JRXSessionProxy session;
    FakeView view{true};
    FakeBridge bridge;
    TestWorkflow workflow;
};

// ---------------------------------------------------------------------------
// Object and threads

TEST(WorkflowManagerTest, InitNeedsSessionAndMediator) {
    TempDir dir;
    JRXSessionProxy session;
    TestWorkflow workflow(dir);
    // A null mediator is refused, and afterwards the workflow thread must refuse to start. A null
    // session is refused as well.
    EXPECT_FALSE(workflow.init(&session, nullptr));
    EXPECT_FALSE(workflow.startWorkflowThread());
    FakeView view{true};
    EXPECT_FALSE(workflow.init(nullptr, &view));
    EXPECT_TRUE(workflow.init(&session, &view));
    // The proxy is read through a static accessor, so the latest successful init decides what
    // every static call, such as updateProgress, works on.
    EXPECT_EQ(&session, WorkflowManager::getSessionProxy());
    EXPECT_TRUE(workflow.stopThreads());
}

// ---------------------------------------------------------------------------
// The silent path

TEST(WorkflowManagerTest, SilentRunVisitsStatesInOrder) {
    Rig rig(true);
    ASSERT_TRUE(rig.workflow.runSilent());
    // State ids in the order first visited from SYSTEM_CHECK, with repeats collapsed by onStep.
    // Once runSilent returns, the run has ended with exit code 0 and the stepper is no longer
    // running.
    const std::vector<int> expected = {5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 14, 17};
    EXPECT_EQ(expected, rig.workflow.visits());
    EXPECT_EQ(0, rig.session.exitCode.load());
    EXPECT_FALSE(rig.workflow.isRunning());
    EXPECT_TRUE(rig.bridge.stopRequested);  // the channel's reader is told to stop
}

TEST(WorkflowManagerTest, SilentEsdRunSkipsJrxLockAndDownload) {
    // The media's fixed requirement is 10.9.0.
    platform::Settings::useValues({{"system.version", "10.9.5"}});
    Rig rig(true, JRXRunMode::ESD);
    ASSERT_TRUE(rig.workflow.runSilent());
    platform::Settings::useValues({});
    // A shorter sequence than the legacy silent run: the run does not visit the JRX lock or the
    // applications-download states.
    const std::vector<int> expected = {5, 2, 4, 6, 8, 10, 13, 14, 17};
    EXPECT_EQ(expected, rig.workflow.visits());
}

TEST(WorkflowManagerTest, SilentUpdateRunLaunchesHelperAndSignalsLauncher) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    // The application is left to be started elsewhere, so the launch state signals the launcher
    // once instead of launching it.
    rig.session.shouldLaunchSld = false;
    ASSERT_TRUE(rig.workflow.runSilent());
    // In update mode the sequence adds the helper and launch states after the install, because
    // installThreadBody sends update-mode runs to LAUNCH_HELPER even when they are silent.
    const std::vector<int> expected = {5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 14, 12, 16, 17};
    EXPECT_EQ(expected, rig.workflow.visits());
    EXPECT_EQ(0, rig.bridge.helperLaunches.load());  // no helper in update mode
    EXPECT_EQ(1, rig.workflow.launcherSignals.load());
    EXPECT_EQ(0, rig.session.exitCode.load());
    // 1, 2, 3 and 5 percent went to the desktop application, nothing twice.
    EXPECT_EQ((std::vector<std::string>{"1,false,false,false", "2,false,false,false", "3,false,false,false",
                                        "5,false,false,false"}),
              rig.bridge.progress);
}

TEST(WorkflowManagerTest, WindowRunStepsOnWorkflowThreadToTheEnd) {
    // A window rig starts at INIT_SCREEN, so its sequence opens with one more id than the silent
    // run's.
    Rig rig(false);
    // The whole run happens on the workflow thread. The test only waits until isRunning turns
    // false, then stops the threads before reading what was recorded.
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    EXPECT_TRUE(waitFor([&] { return !rig.workflow.isRunning(); }));
    rig.workflow.stopThreads();
    // The window loop does not step while the install thread runs.
    const std::vector<int> expected = {1, 5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 12, 16, 17};
    EXPECT_EQ(expected, rig.workflow.visits());
    EXPECT_EQ(1, rig.bridge.helperLaunches.load());
    EXPECT_EQ(0, rig.bridge.reinits.load());  // the helper never connected
    // The window is closed once, the launch agent is loaded once, and the last title set is the
    // launch screen's.
    EXPECT_EQ(1, rig.view.count("closeUI"));
    EXPECT_EQ(1, rig.workflow.launchAgentLoads.load());
    EXPECT_EQ("title:Launching Skyloom desktop", rig.view.last("title:"));
    EXPECT_EQ(0, rig.session.exitCode.load());
}

// ---------------------------------------------------------------------------
// Error rows of the steps

struct StepFailure {
    // The row's label, shown by SCOPED_TRACE, so a failing row can be told apart.
    const char* name;
    // A captureless lambda that converts to a plain function pointer. It changes one scripted
    // result on the workflow before the run starts.
    void (*arrange)(TestWorkflow&);
    int code;
    bool recoverable;
};

// One row per step that can fail, each with the exit code and recoverable flag the run must end
// with. Several different failures share 42, and the steps that fail without reporting anything
// share 201. The "OS too old" row points at a file that the loop writes only when it sees the
// ".old" suffix.
const StepFailure kStepFailures[] = {
    {"case-sensitive root", [](TestWorkflow& w) { w.rootCaseSensitive = true; }, 22, false},
    {"case-sensitive home", [](TestWorkflow& w) { w.homeCaseSensitive = true; }, 22, false},
    {"no system-check file", [](TestWorkflow& w) { w.systemCheckPath.clear(); }, 1, false},
    {"OS too old", [](TestWorkflow& w) { w.systemCheckPath = w.systemCheckPath + ".old"; }, 21, false},
    {"no product information", [](TestWorkflow& w) { w.productInfoPath.clear(); }, 42, false},
    {"binary deployment probe held", [](TestWorkflow& w) { w.probeResult = 81; }, 81, true},
    {"counting deployment probe held", [](TestWorkflow& w) { w.probeResult = 82; }, 82, true},
    {"applications XML unreadable", [](TestWorkflow& w) { w.parseOk = false; }, 48, false},
    {"signer chain unreadable", [](TestWorkflow& w) { w.signerChain.clear(); }, 42, false},
    {"signed by another maker", [](TestWorkflow& w) { w.signerChain = "Other"; }, 72, false},
    {"install library not loaded", [](TestWorkflow& w) { w.loadOk = false; }, 42, false},
    {"download fails without a report", [](TestWorkflow& w) { w.downloadXmlOk = false; }, 201, false},
    {"selection fails without a code", [](TestWorkflow& w) { w.dxlOk = false; }, 201, false},
    {"install thread not started", [](TestWorkflow& w) { w.installThreadStarts = false; }, 42, true},
    {"install fails", [](TestWorkflow& w) { w.installStatus = 23; }, 23, true},
};

// Every row gets a fresh rig, so no scripted failure, lock or logger carries over to the next row.
TEST(WorkflowManagerTest, EachFailingStepEndsSilentRunWithItsCode) {
    for (const StepFailure& failure : kStepFailures) {
        SCOPED_TRACE(failure.name);
        Rig rig(true);
        failure.arrange(rig.workflow);
        // The arrange function only receives the workflow and cannot reach the directory. The loop
        // therefore recognises the ".old" path by its suffix and writes that file here with major
        // 99, which no machine meets.
        if (rig.workflow.systemCheckPath.size() > 4 &&
            rig.workflow.systemCheckPath.compare(rig.workflow.systemCheckPath.size() - 4, 4, ".old") == 0)
            rig.dir.write("systemCheck.xml.old", systemCheckXml(99));
        // runSilent reports that the run happened, not that it succeeded. A failure shows only in
        // the exit code, the TERMINATE state and the recoverable flag.
        ASSERT_TRUE(rig.workflow.runSilent());
        EXPECT_EQ(failure.code, rig.session.exitCode.load());
        EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
        EXPECT_EQ(failure.recoverable, rig.session.lastErrorRecoverable.load());
    }
}

TEST(WorkflowManagerTest, UnsignedOrMissingLibraryFailsValidationWith42) {
    // Three ways the library can be unusable with the real signer: bytes that carry no signature,
    // no file at all, and a named pipe in its place. All three must end with 42 and no descriptor
    // kept.
    for (const char* kind : {"unsigned", "missing", "fifo"}) {
        SCOPED_TRACE(kind);
        Rig rig(true);
        rig.workflow.realSigner = true;
        const std::string kindText = kind;
        std::string path = rig.dir.path() + "/TarvoDXL.dylib";
        if (kindText == "unsigned") rig.dir.write("TarvoDXL.dylib", "not signed");
        if (kindText == "fifo") {
            // mkfifo creates a named pipe. Opening it for reading blocks until some process opens
            // it for writing, and only the unblocker thread below would ever do that.
            ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
        }
        // A FIFO in place of the library (the media beside the bundle may be a
        // user's folder) must not hold the check: should it wait for a writer,
        // one comes after a minute and the case fails.
        std::atomic<bool> checked{false};
        std::atomic<bool> hadToUnblock{false};
        // Polls for up to 6000 × 10 ms, one minute, for the check to return. If it did not, the
        // thread opens the FIFO for writing, which releases a reader blocked in open, and records
        // that it had to. The unsigned and missing kinds never open anything.
        std::thread unblocker([&] {
            for (int i = 0; i < 6000 && !checked.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (checked.load() || kindText != "fifo") return;
            hadToUnblock = true;
            // On a FIFO, a non-blocking write-only open fails with ENXIO when no reader has it
            // open. In that case fd is negative and nothing needs closing.
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        });
        rig.workflow.setDxlPath(path);
        rig.session.workflowState = WorkflowState::VALIDATE_DXL;
        // Runs only the VALIDATE_DXL step, on the test thread, so a check that blocks on the FIFO
        // blocks here until the unblocker acts.
        rig.workflow.executeState();
        // Set before the join so the unblocker stops polling at once rather than after its full
        // minute.
        checked = true;
        unblocker.join();
        EXPECT_FALSE(hadToUnblock.load());
        EXPECT_EQ(42, rig.session.exitCode.load());
        // A refused or unreadable library must leave no verified descriptor behind: -1 means none
        // is held.
        EXPECT_EQ(-1, rig.workflow.getVerifiedDxlFd());
    }
}

// Signs a copy of some bytes with one of the test CA's signers.
std::string signedLibrary(TempDir& dir, const std::string& signer) {
    // The signer's name is part of the file name, so several signed libraries can sit in one
    // directory without overwriting each other. sign returns 0 on success.
    const std::string path = dir.write("TarvoDXL-" + signer + ".dylib", "library bytes");
    EXPECT_EQ(0, testsupport::TestSigner::sign(path, signer)) << "signing with " << signer;
    return path;
}

TEST(WorkflowManagerTest, LibrarySignedByAnotherMakerFailsWith72) {
    // Points the trust anchors at the test CA in the build tree, so the real signature check
    // accepts only the test signers. The loop's end resets the settings.
    platform::Settings::useValues(
        {{platform::CodeSigning::kTrustAnchorsKey, std::string(JRX_BINARY_DIR) + "/testing/ca/ca.pem"}});
    struct Case {
        const char* signer;
        int code;
        int stateAfter;
    };
    // The library signed by the maker's test certificate passes with code 0 and moves on to
    // LOAD_DXL. The one signed by the other test signer is refused with 72 and ends the silent
    // run.
    for (const Case& c :
         {Case{"signer-maker", 0, WorkflowState::LOAD_DXL}, Case{"signer-other", 72, WorkflowState::TERMINATE}}) {
        SCOPED_TRACE(c.signer);
        Rig rig(true);
        rig.workflow.realSigner = true;
        rig.workflow.setDxlPath(signedLibrary(rig.dir, c.signer));
        rig.session.workflowState = WorkflowState::VALIDATE_DXL;
        rig.workflow.executeState();
        EXPECT_EQ(c.code, rig.session.exitCode.load());
        EXPECT_EQ(c.stateAfter, rig.session.workflowState.load());
        // The checked file stays open for the load.
        EXPECT_GE(rig.workflow.getVerifiedDxlFd(), 0);
    }
    platform::Settings::useValues({});
}

// A refused signature says why, not only that no signer chain was found.
TEST(WorkflowManagerTest, RefusedSignatureLogsItsReason) {
    platform::Settings::useValues(
        {{platform::CodeSigning::kTrustAnchorsKey, std::string(JRX_BINARY_DIR) + "/testing/ca/ca.pem"}});
    struct Case {
        const char* what;
        std::function<std::string(TempDir&)> library;
        const char* reason;
    };
    // Each case builds a library that the real check refuses, together with the reason text
    // expected in the log. Every case must end with 42, whatever the reason.
    const Case cases[] = {
        {"signer expired", [](TempDir& dir) { return signedLibrary(dir, "signer-expired"); },
         "signer not trusted: certificate has expired"},
        {"signer not yet valid", [](TempDir& dir) { return signedLibrary(dir, "signer-notyet"); },
         "signer not trusted: certificate is not yet valid"},
        {"chain longer than its issuer allows",
         [](TempDir& dir) {
             const std::string path = dir.write("TarvoDXL-deep.dylib", "library bytes");
             // Signs with the maker's deep signer through a second chain file, which gives a chain
             // longer than its issuer's path length constraint allows.
             EXPECT_EQ(0, testsupport::TestSigner::sign(path, "signer-maker-deep", "deep-chain.pem"));
             return path;
         },
         "signer not trusted: path length constraint exceeded"},
        {"bytes changed after the signing",
         [](TempDir& dir) {
             const std::string path = signedLibrary(dir, "signer-maker");
             std::string bytes = wftest::readFile(path);
             // Flips the lowest bit of the third byte, so the content no longer matches what was
             // signed. "library bytes" is long enough for index 2.
             bytes[2] ^= 1;
             // The temporary stream truncates the file, writes the changed bytes and closes at the
             // end of the statement, before the path is returned and checked.
             std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
             return path;
         },
         "signature does not match the content"},
        {"unsigned", [](TempDir& dir) { return dir.write("TarvoDXL.dylib", "not signed"); }, "not signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(true);
        rig.workflow.realSigner = true;
        // The log is captured before the library is made and the step runs, so every line of the
        // step is recorded.
        CapturingLogger* log = rig.workflow.captureLog();
        const std::string path = c.library(rig.dir);
        rig.workflow.setDxlPath(path);
        rig.session.workflowState = WorkflowState::VALIDATE_DXL;
        rig.workflow.executeState();
        EXPECT_EQ(42, rig.session.exitCode.load());
        const std::vector<std::string> lines = log->levelled();
        // levelled() gives "level text" lines. The reason line must be present alongside the
        // generic missing-chain line, both at level 50.
        EXPECT_TRUE(wftest::contains(lines, "50 The signature of " + path + " is refused: " + c.reason))
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(wftest::contains(lines, "50 could not get the CANameChain of the library " + path));
    }
    platform::Settings::useValues({});
}

// In update mode a silent run reaches the launch. A failed launch must end with 41, leave the run
// waiting for the user, and show the linked fatal message.
TEST(WorkflowManagerTest, FailedLaunchEndsSilentRunWith41) {
    Rig rig(true);
    rig.workflow.launchOk = false;
    rig.workflow.installStatus = 0;
    rig.session.runMode = JRXRunMode::AUTO_UPDATE;  // silent runs reach the launch in update mode
    ASSERT_TRUE(rig.workflow.runSilent());
    EXPECT_EQ(41, rig.session.exitCode.load());
    EXPECT_EQ(WorkflowState::WAIT_FOR_USER, rig.session.workflowState.load());
    EXPECT_EQ("fatal:link:Installer failed to initialize.", rig.view.last("fatal:"));
}

TEST(WorkflowManagerTest, MachineMeetingOnlyThePrvRequirementPasses) {
    Rig rig(true);
    // The SLDC block asks for 99, the PRV block for 0.
    rig.workflow.systemCheckPath =
        rig.dir.write("mixed.xml",
                      "<SystemCheck><checks><os_version><major>0</major><minor>0</minor><service_pack>0</service_pack>"
                      "</os_version><os_version_msg><major>0</major><minor>0</minor><service_pack>0</service_pack>"
                      "</os_version_msg><os_version_sldc><majorsldc>99</majorsldc><minorsldc>0</minorsldc>"
                      "<service_pack_sldc>0</service_pack_sldc></os_version_sldc></checks></SystemCheck>");
    // A silent rig starts at SYSTEM_CHECK, so this one step runs the check against the mixed
    // document.
    rig.workflow.executeState();
    EXPECT_EQ(WorkflowState::BOOTSTRAP, rig.session.workflowState.load());
    EXPECT_EQ(0, rig.session.exitCode.load());
}

// With the volume test impossible, a case-sensitive root must not stop the run: the check still
// moves on to BOOTSTRAP.
TEST(WorkflowManagerTest, VolumeTestThatCannotBeMadePasses) {
    Rig rig(true);
    rig.workflow.rootCaseSensitive = true;
    rig.workflow.volumesTestable = false;
    rig.workflow.executeState();
    EXPECT_EQ(WorkflowState::BOOTSTRAP, rig.session.workflowState.load());
}

// ---------------------------------------------------------------------------
// reportError and the error table

struct ErrorRow {
    int code;
    bool recoverable;
    bool retry;
    // FakeView records a call as "kind:variant:text": fatal with link or nolink, or warning with
    // retry or noretry.
    const char* expected;  // the recorded screen line
};

// Code 0 stands for no reported code. It must show the download-process message with 201 in both
// the text and the exit code. Row 21's text quotes the 0.1.2 read by SYSTEM_CHECK.
const ErrorRow kErrorRows[] = {
    {4, false, false,
     "fatal:link:There seems to be a problem with the downloaded file(s). For troubleshooting tips, please visit "
     "our customer support page. (Error code: 4)"},
    {73, false, false,
     "fatal:link:There seems to be a problem with the downloaded file(s). For troubleshooting tips, please visit "
     "our customer support page. (Error code: 73)"},
    {21, false, false,
     "fatal:nolink:OS does not meet the minimum system requirements for this installer. 0.1.2 is the minimum "
     "required for installation. (Error code: 21)"},
    {22, false, false,
     "fatal:nolink:Installation on case-sensitive volumes is not supported. Please choose a different volume for "
     "installation. (Error code: 22)"},
    {43, false, false,
     "fatal:nolink:Installer was unable to copy a critical file/directory. Please try installing again. (Error "
     "code: 43)"},
    {49, false, false,
     "fatal:nolink:Installer was unable to access a critical file/directory. Please try installing again. (Error "
     "code: 49)"},
    {81, true, false,
     "warning:noretry:Another installer is currently running, which must be closed before installing this "
     "product. Please close other installers. (Error code: 81)"},
    {83, true, true,
     "warning:retry:Pravik is currently running, which must be closed before installing this product. Please "
     "close or wait for it to complete. (Error code: 83)"},
    {86, false, false,
     "fatal:nolink:Another version of Skyloom desktop is currently running.To continue, please quit that "
     "instance and click retry. (Error code: 86)"},
    {202, false, false,
     "fatal:link:There seems to be a problem in extracting files. It could be because there is no space on the "
     "disk. For additional troubleshooting tips, please visit our customer support page. (Error code: 202)"},
    {207, true, true,
     "warning:retry:The server is currently not responding. Please try after some time. (Error code: 207)"},
    {208, false, false,
     "fatal:link:There seems to be a problem with the download due to limited disk space. For troubleshooting "
     "tips, please visit our customer support page. (Error code: 208)"},
    {209, false, false, "fatal:nolink:You do not have permission to download a file on this system. (Error code: 209)"},
    {212, false, false,
     "fatal:nolink:Download cannot proceed without successful proxy authentication. Please provide valid proxy "
     "credentials  to continue. (Error code: 212)"},
    {215, false, false, "fatal:nolink:Skyloom desktop failed to install. (Error code: 215)"},
    {-5, false, false, "fatal:nolink:Skyloom desktop failed to install. (Error code: -5)"},
    {0, false, false,
     "fatal:link:There seems to be a problem with the download process. For troubleshooting tips, please visit "
     "our customer support page. (Error code: 201)"},
};

// Each row first steps INIT_SCREEN and SYSTEM_CHECK, so the required version is known for row 21.
// The view is then cleared, so reportError's single call is the only one recorded.
TEST(WorkflowManagerTest, ErrorRowsShowTheirMessageAndScreen) {
    for (const ErrorRow& row : kErrorRows) {
        SCOPED_TRACE(row.code);
        Rig rig(false);
        rig.workflow.executeState();  // INIT_SCREEN
        rig.workflow.executeState();  // SYSTEM_CHECK reads the required version 0.1.2
        rig.view.clear();
        rig.workflow.reportError(row.code, row.recoverable, row.retry);
        const std::vector<std::string> calls = rig.view.calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(row.expected, calls[0]);
        // The 0 row must come out as 201; every other code is kept as the exit code.
        EXPECT_EQ(row.code == 0 ? 201 : row.code, rig.session.exitCode.load());
        // Only a recoverable error without retry, as in row 81, lets the run keep stepping. Any
        // error that offers retry or cannot be recovered leaves the run awaiting the user.
        const bool waits = row.retry || !row.recoverable;
        EXPECT_EQ(waits ? UserAction::AwaitingUser : UserAction::None, rig.session.pendingUserAction.load());
    }
}

// 206 must only replace the title, mark the proxy dialog as shown and keep the code. Its retry is
// dropped, so nothing waits.
TEST(WorkflowManagerTest, NetworkUnavailableReplacesTheTitleWithoutRetry) {
    Rig rig(false);
    rig.workflow.reportError(206, true, true);
    EXPECT_EQ((std::vector<std::string>{"title:Please connect to internet, then try again."}), rig.view.calls());
    EXPECT_TRUE(rig.session.proxyDialogShown.load());
    EXPECT_EQ(UserAction::None, rig.session.pendingUserAction.load());  // retry forced off: no wait
    EXPECT_EQ(206, rig.session.exitCode.load());
}

// A recoverable 212 must open the proxy sheet, with its prompt and two field labels, and leave the
// decision pending until credentials are given.
TEST(WorkflowManagerTest, RecoverableProxyErrorOpensTheSheet) {
    Rig rig(false);
    rig.workflow.reportError(212, true, true);
    EXPECT_EQ(
        (std::vector<std::string>{"proxy:Please provide your proxy server username and password|Username|Password"}),
        rig.view.calls());
    EXPECT_EQ(UserDecision::Pending, rig.session.userDecision.load());
}

// Three reports of 81 in a row show one warning, while the state retries. A different code, 82,
// shows a second warning.
TEST(WorkflowManagerTest, RecoverableWarningIsShownOnceWhileTheStateRetries) {
    Rig rig(false);
    rig.workflow.reportError(81, true, false);
    rig.workflow.reportError(81, true, false);
    rig.workflow.reportError(81, true, false);
    EXPECT_EQ(1, rig.view.count("warning:"));
    rig.workflow.reportError(82, true, false);
    EXPECT_EQ(2, rig.view.count("warning:"));
}

// The download fails and reports 206 on each of four passes. The test expects handleUserAction to
// allow every pass, and the title and the log line to appear once. The log text contains two
// spaces and is matched exactly.
TEST(WorkflowManagerTest, NetworkDownRetriedEveryPassIsShownAndLoggedOnce) {
    Rig rig(false);
    CapturingLogger* log = rig.workflow.captureLog();
    rig.workflow.downloadXmlOk = false;
    rig.workflow.downloadXmlReports = 206;
    rig.workflow.downloadXmlRecoverable = true;
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_TRUE(rig.workflow.handleUserAction());  // nothing blocks the retries
        rig.workflow.executeState();
    }
    // Still at the download after four passes: a failed download does not move the state on.
    EXPECT_EQ(WorkflowState::DOWNLOAD_APPLICATION_XML, rig.session.workflowState.load());
    EXPECT_EQ(1, rig.view.count("title:Please connect to internet"));
    EXPECT_EQ(1, log->count("Failed in  downloading application xml at path "));
    // The network comes back: the state passes without any user action.
    rig.workflow.downloadXmlOk = true;
    rig.workflow.downloadXmlReports = 0;
    ASSERT_TRUE(rig.workflow.handleUserAction());
    rig.workflow.executeState();
    EXPECT_EQ(WorkflowState::READ_APPLICATION_XML, rig.session.workflowState.load());
}

// Outside update mode a silent report has no one to ask. It must set the code and TERMINATE, and
// reach neither the view nor the bridge.
TEST(WorkflowManagerTest, SilentReportEndsTheRunOutsideUpdateMode) {
    Rig rig(true);
    rig.workflow.reportError(48, false, false);
    EXPECT_EQ(48, rig.session.exitCode.load());
    EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
    EXPECT_TRUE(rig.view.calls().empty());
    EXPECT_TRUE(rig.bridge.errors.empty());
}

// The decision must already read Pending when the error is sent, so an answer from the peer that
// arrives at once is not overwritten. The state stays put until that answer.
TEST(WorkflowManagerTest, UpdateModeReportSetsDecisionBeforeSending) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    rig.workflow.reportError(207, true, true);
    ASSERT_EQ(1u, rig.bridge.errors.size());
    EXPECT_EQ(207, rig.bridge.errors[0]);
    EXPECT_TRUE(rig.bridge.errorsRecoverable[0]);
    EXPECT_EQ(UserDecision::Pending, rig.bridge.decisionAtSend[0]);
    EXPECT_EQ(WorkflowState::DOWNLOAD_APPLICATION_XML, rig.session.workflowState.load());
}

// ---------------------------------------------------------------------------
// Progress

TEST(WorkflowManagerTest, UpdateModeSendsProgressOnlyWhenTheWholePercentGrows) {
    // The percent is sent only when its whole part grows. 3.0 is sent as 3, 3.4 still has whole
    // part 3 and is skipped, and 4.0 is sent as 4, which also becomes lastSentPercent.
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    WorkflowManager::updateProgress(3.0f, false, true);
    WorkflowManager::updateProgress(3.4f, false, true);
    WorkflowManager::updateProgress(4.0f, true, false);
    EXPECT_EQ((std::vector<std::string>{"3,false,true,false", "4,true,false,false"}), rig.bridge.progress);
    EXPECT_FLOAT_EQ(4.0f, rig.session.lastSentPercent.load());
}

// A silent run outside update mode neither stores the percent nor sends it.
TEST(WorkflowManagerTest, SilentRunOutsideUpdateModeStoresNoProgress) {
    Rig rig(true);
    WorkflowManager::updateProgress(42.0f, false, false);
    EXPECT_FLOAT_EQ(0.0f, rig.session.progressPercent.load());
    EXPECT_TRUE(rig.bridge.progress.empty());
}

// std::to_string(12.5f) gives "12.500000", so the view line is "percent:12.500000". The window
// path stores the value as both the current and the last-sent percent.
TEST(WorkflowManagerTest, WindowProgressMovesTheBar) {
    Rig rig(false);
    WorkflowManager::updateProgress(12.5f, false, false);
    EXPECT_EQ((std::vector<std::string>{"percent:" + std::to_string(12.5f)}), rig.view.calls());
    EXPECT_FLOAT_EQ(12.5f, rig.session.progressPercent.load());
    EXPECT_FLOAT_EQ(12.5f, rig.session.lastSentPercent.load());
}

// ---------------------------------------------------------------------------
// User actions

struct ActionRow {
    const char* name;
    int action;
    bool lastErrorRecoverable;
    int state;
    int exitCode;
    // Expected afterwards.
    bool stepAllowed;
    int pending;
    int decision;
    int stateAfter;
    int exitCodeAfter;
    // The first call recorded by the view, or an empty string when the action must show nothing.
    const char* viewCall;  // first recorded display call, or ""
};

// Columns, in order: the label; the action, the recoverable flag, the state and the exit code set
// before the call; then, expected afterwards, whether stepping is allowed, the pending action, the
// decision, the state, the exit code and the first view call. A quit confirmed while installing
// keeps its state, because the install library handles the quit.
const ActionRow kActionRows[] = {
    {"none", UserAction::None, true, 7, 0, true, 0, 0, 7, 0, ""},
    {"awaiting user", UserAction::AwaitingUser, true, 7, 0, false, 9, 0, 7, 0, ""},
    {"close, recoverable", UserAction::CloseRequested, true, 7, 0, false, 9, 2, 7, 0, "confirmQuit"},
    {"close, not recoverable", UserAction::CloseRequested, false, 7, 48, false, 0, 0, 17, 48, ""},
    {"proxy submitted", UserAction::ProxyCredentialsSubmitted, true, 7, 212, true, 0, 5, 7, 212, ""},
    {"proxy cancelled", UserAction::ProxyCredentialsCancelled, true, 7, 0, true, 9, 0, 18, 212,
     "fatal:nolink:Download cannot proceed without successful proxy authentication. Please provide valid proxy "
     "credentials  to continue. (Error code: 212)"},
    {"retry outside install", UserAction::Retry, true, 9, 201, true, 0, 0, 9, 201, ""},
    {"retry while installing", UserAction::Retry, true, 14, 207, true, 0, 5, 14, 207, ""},
    {"quit confirmed, no code", UserAction::QuitConfirmed, true, 7, 0, true, 0, 4, 17, 215, "quit:off"},
    {"quit confirmed, code kept", UserAction::QuitConfirmed, true, 7, 81, true, 0, 4, 17, 81, "quit:off"},
    {"quit confirmed while installing", UserAction::QuitConfirmed, true, 14, 0, true, 0, 4, 14, 0, "quit:off"},
    // Once the install has completed, a quit ends the run with its result.
    {"quit confirmed, helper next", UserAction::QuitConfirmed, true, 12, 0, true, 0, 4, 17, 0, "quit:off"},
    {"quit confirmed, launch next", UserAction::QuitConfirmed, true, 16, 0, true, 0, 4, 17, 0, "quit:off"},
    {"quit confirmed, run ending", UserAction::QuitConfirmed, true, 17, 0, true, 0, 4, 17, 0, "quit:off"},
    {"quit declined", UserAction::QuitDeclined, true, 7, 0, false, 0, 3, 7, 0, ""},
    {"unknown action", 7, true, 7, 0, true, 0, 0, 7, 0, ""},
};

// Every row uses a fresh window rig. handleUserAction's return says whether the stepper may run a
// state on this pass.
TEST(WorkflowManagerTest, UserActionTable) {
    for (const ActionRow& row : kActionRows) {
        SCOPED_TRACE(row.name);
        Rig rig(false);
        rig.session.pendingUserAction = row.action;
        rig.session.lastErrorRecoverable = row.lastErrorRecoverable;
        rig.session.workflowState = row.state;
        rig.session.exitCode = row.exitCode;
        EXPECT_EQ(row.stepAllowed, rig.workflow.handleUserAction());
        EXPECT_EQ(row.pending, rig.session.pendingUserAction.load());
        EXPECT_EQ(row.decision, rig.session.userDecision.load());
        EXPECT_EQ(row.stateAfter, rig.session.workflowState.load());
        EXPECT_EQ(row.exitCodeAfter, rig.session.exitCode.load());
        const std::vector<std::string> calls = rig.view.calls();
        // An empty calls list is compared as an empty string, which matches rows that expect no
        // display.
        EXPECT_EQ(std::string(row.viewCall), calls.empty() ? std::string() : calls[0]);
    }
}

// The window's display is gone: the run ends as a quit, with 215 unless it
// already has a result, or the install has completed.
TEST(WorkflowManagerTest, LostDisplayEndsTheRunAsAQuit) {
    const struct {
        int state, exitCode;
        int stateAfter, exitCodeAfter;
    } rows[] = {
        {7, 0, 17, 215},    // downloading
        {9, 201, 17, 201},  // waiting on an error
        {14, 0, 14, 0},     // installing: the install library takes the quit
        {12, 0, 17, 0},     // installed, the helper next
        {16, 0, 17, 0},     // installed, the launch next
        {17, 0, 17, 0},     // ending
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        Rig rig(false);
        rig.session.workflowState = row.state;
        rig.session.exitCode = row.exitCode;
        // A lost display must act as a confirmed quit, whatever the pending action. In every row
        // handleUserAction still allows the pass.
        rig.session.displayLost = true;
        EXPECT_TRUE(rig.workflow.handleUserAction());
        EXPECT_EQ(row.stateAfter, rig.session.workflowState.load());
        EXPECT_EQ(row.exitCodeAfter, rig.session.exitCode.load());
        EXPECT_TRUE(rig.session.quitConfirmed);
        // The row that starts at TERMINATE is not checked for the Quit decision; every other row
        // must have it set.
        if (row.state != WorkflowState::TERMINATE) EXPECT_EQ(UserDecision::Quit, rig.session.userDecision.load());
    }
}

// A window run that Retry got past a failed download: once the install has
// completed, the quit controls go off until the launch is over, as in a run
// without an error screen; a quit confirmed there all the same ends the run
// with its success, not as cancelled.
TEST(WorkflowManagerTest, AfterRetryTheCompletedInstallStaysASuccess) {
    Rig rig(false);
    rig.workflow.downloadXmlOk = false;
    rig.workflow.downloadXmlReports = 207;
    rig.workflow.downloadXmlRecoverable = true;
    // The close box, as the user presses it on the launch's screen.
    rig.workflow.onLaunch = [&] { rig.session.pendingUserAction = UserAction::CloseRequested; };
    CapturingLogger* log = rig.workflow.captureLog();
    // Scans the captured lines under the logger's own mutex, because the workflow thread appends
    // to them concurrently. rfind(prefix, 0) == 0 is a prefix test.
    const auto stepFailed = [log] {
        std::lock_guard<std::mutex> lock(log->mutex);
        for (const std::string& line : log->lines)
            if (line.rfind("Failed in  downloading application xml", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    // Bounds far beyond the run's own waits (the rig's install takes 5 s).
    const int bound = 60000;
    // The failed step has ended (it reads the download's outcome no more),
    // its warning is up and the run waits for the user.
    ASSERT_TRUE(wftest::waitFor(
        [&] { return stepFailed() && rig.session.pendingUserAction == UserAction::AwaitingUser; }, bound));
    EXPECT_EQ(1, rig.view.count("warning:retry:"));
    // The download is made to succeed before Retry is posted, so the state run again by the retry
    // sees a working download.
    rig.workflow.downloadXmlReports = 0;
    rig.workflow.downloadXmlOk = true;
    rig.session.pendingUserAction = UserAction::Retry;
    // The quit confirmation, answered Yes.
    ASSERT_TRUE(wftest::waitFor(
        [&] { return rig.view.count("confirmQuit") == 1 && rig.session.pendingUserAction == UserAction::AwaitingUser; },
        bound));
    EXPECT_TRUE(rig.workflow.visitedState(WorkflowState::LAUNCH_PRV_OR_SLD));
    // Answers the confirmation with Yes. The run must still end with 0 and TERMINATE, because the
    // install had already completed.
    rig.session.pendingUserAction = UserAction::QuitConfirmed;
    ASSERT_TRUE(wftest::waitFor([&] { return !rig.workflow.isRunning(); }, bound));
    rig.workflow.stopThreads();

    EXPECT_EQ(0, rig.session.exitCode.load());
    EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
    EXPECT_EQ(1, rig.view.count("closeUI"));
    // What set the quit controls last before the launch's title: the screen
    // without them, after the install's screen with them.
    const std::vector<std::string> calls = rig.view.calls();
    // Only the calls before the launch title count. Among them, the last progress, quit or warning
    // call shows whether the quit controls were on.
    const auto launching = std::find(calls.begin(), calls.end(), "title:Launching Skyloom desktop");
    ASSERT_NE(launching, calls.end()) << ::testing::PrintToString(calls);
    std::string lastQuitSetting;
    for (auto it = calls.begin(); it != launching; ++it)
        if (it->rfind("progress:", 0) == 0 || it->rfind("quit:", 0) == 0 || it->rfind("warning:", 0) == 0)
            lastQuitSetting = *it;
    // The install's screen has the controls on and the one that follows turns them off. Exactly
    // one progress screen offers the quit.
    EXPECT_EQ("progress:noquit:", lastQuitSetting) << ::testing::PrintToString(calls);
    EXPECT_EQ(1, rig.view.count("progress:quit:Downloading Skyloom desktop"));
}

TEST(WorkflowManagerTest, RetryRunsTheFailedStateAgainInTheWindowLoop) {
    Rig rig(false);
    rig.workflow.parseOk = false;
    rig.session.workflowState = WorkflowState::READ_APPLICATION_XML;
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    // waitFor's result is not checked here. The assertion on the next line checks the same
    // condition.
    waitFor([&] { return rig.session.pendingUserAction == UserAction::AwaitingUser; });
    ASSERT_EQ(UserAction::AwaitingUser, rig.session.pendingUserAction.load());
    EXPECT_EQ(48, rig.session.exitCode.load());
    rig.workflow.parseOk = false;  // still failing: Retry shows the error again
    rig.session.pendingUserAction = UserAction::Retry;
    // Retry runs the failed state again, so the same 48 error is shown a second time and the state
    // stays where it was.
    waitFor([&] { return rig.view.count("fatal:") >= 2; });
    EXPECT_EQ(2, rig.view.count("fatal:"));
    EXPECT_EQ(WorkflowState::READ_APPLICATION_XML, rig.session.workflowState.load());
    rig.workflow.stopThreads();
}

// ---------------------------------------------------------------------------
// Update mode: the channel and the pending decision

TEST(WorkflowManagerTest, UpdateModeHandshakeFailureRunsNoWorkflow) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    const char* argv[] = {"jrx", "--mode=update", "--sldPipeName=pipe1"};
    // Arguments are parsed as a normal argv. --sldPipeName gives the pipe the bridge is asked to
    // open.
    rig.session.commandLine.parse(3, const_cast<char**>(argv));
    // The channel fails to open, so runSilent must return false before any state is stepped,
    // although the bridge has already seen the pipe name.
    rig.bridge.channelOpens = false;
    EXPECT_FALSE(rig.workflow.runSilent());
    EXPECT_EQ("pipe1", rig.bridge.pipeName);
    EXPECT_TRUE(rig.workflow.visits().empty());
}

TEST(WorkflowManagerTest, UpdateModeWaitsForTheDesktopApplicationsAnswer) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    const char* argv[] = {"jrx", "--sldPipeName=pipe2"};
    rig.session.commandLine.parse(2, const_cast<char**>(argv));
    rig.workflow.parseOk = false;  // READ_APPLICATION_XML reports 48 and waits
    // The answer waits until the error has reached the peer and then pauses 20 ms, so the workflow
    // is already waiting. It fixes the parse before posting Continue, so the retried state passes;
    // the other order could let the retry fail again.
    std::thread answer([&] {
        waitFor([&] { return rig.bridge.errorCount() != 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rig.workflow.parseOk = true;
        rig.session.userDecision = UserDecision::Continue;  // the peer asks for a retry
    });
    ASSERT_TRUE(rig.workflow.runSilent());
    answer.join();
    rig.workflow.stopThreads();
    // The error went to the peer once. After Continue the run went on through the launch state to
    // TERMINATE.
    EXPECT_EQ((std::vector<int>{48}), rig.bridge.errors);
    EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
    // The retried state went on to the end of the run.
    const std::vector<int> visits = rig.workflow.visits();
    EXPECT_EQ(17, visits.back());
    EXPECT_NE(visits.end(), std::find(visits.begin(), visits.end(), 16));
}

TEST(WorkflowManagerTest, UpdateModeCancelFromThePeerEndsTheRun) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    const char* argv[] = {"jrx", "--sldPipeName=pipe3"};
    rig.session.commandLine.parse(2, const_cast<char**>(argv));
    rig.workflow.parseOk = false;
    // The peer answers Quit, so the run must end at TERMINATE with the reported 48 and not retry.
    std::thread answer([&] {
        waitFor([&] { return rig.bridge.errorCount() != 0; });
        rig.session.userDecision = UserDecision::Quit;
    });
    ASSERT_TRUE(rig.workflow.runSilent());
    answer.join();
    rig.workflow.stopThreads();
    EXPECT_EQ(48, rig.session.exitCode.load());
    EXPECT_EQ(WorkflowState::TERMINATE, rig.workflow.visits().back());
}

TEST(WorkflowManagerTest, UpdateModeEndsWhenThePeerHasGone) {
    // With a pipe the reader ends at once, because the peer is not listening; without one no
    // channel is opened at all. In both cases the run must end with 48 and not wait for an answer.
    for (bool withChannel : {true, false}) {
        SCOPED_TRACE(withChannel);
        Rig rig(true, JRXRunMode::AUTO_UPDATE);
        if (withChannel) {
            const char* argv[] = {"jrx", "--sldPipeName=pipe4"};
            rig.session.commandLine.parse(2, const_cast<char**>(argv));
            rig.bridge.peerListens = false;  // the reader ends at once
        }
        rig.workflow.parseOk = false;
        ASSERT_TRUE(rig.workflow.runSilent());
        rig.workflow.stopThreads();
        EXPECT_EQ(48, rig.session.exitCode.load());
        EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
    }
}

// ---------------------------------------------------------------------------
// Inter-process locks, held by a second process

// Removes the semaphore set of a test's key file and id (binary sets are
// never removed by their users).
void removeSemaphoreSet(const std::string& keyFile, unsigned id) {
    // ftok derives the key from the key file's identity and the low 8 bits of the id, so the file
    // must still exist. semget with flags 0 only finds an existing set, and IPC_RMID deletes it.
    key_t key = ftok(keyFile.c_str(), static_cast<int>(id));
    if (key == -1) return;
    int set = semget(key, 0, 0);
    if (set != -1) semctl(set, 0, IPC_RMID);
}

// Removes the sets of all five lock ids under this key file, so no semaphore set made by a test
// stays behind in the system.
void removeTestSets(const std::string& keyFile) {
    for (unsigned id :
         {WorkflowManager::kBootstrapperLockId, WorkflowManager::kJrxLockId, WorkflowManager::kDeploymentBinaryProbeId1,
          WorkflowManager::kDeploymentBinaryProbeId2, WorkflowManager::kDeploymentCountingProbeId})
        removeSemaphoreSet(keyFile, id);
}

// A child process that holds one lock until told to let go.
class LockHolder {
public:
    // binary: a BinarySemaphoreLock, else a counting lock of maxCount units.
    LockHolder(unsigned id, const std::string& keyFile, bool binary, int maxCount = 1) {
        // Two pipes form a handshake. The child writes 'L' or 'F' after trying the lock and then
        // blocks reading until the parent writes. The constructor returns once the child has
        // answered, so the caller's next step meets the lock already held.
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        // The lock is taken in a separate process, so the workflow meets it as another process's
        // lock, not as one of its own.
        pid = fork();
        if (pid == 0) {
            close(toChild[1]);
            close(toParent[0]);
            bool taken;
            BinarySemaphoreLock* binaryLock = nullptr;
            SemaphoreLock* countingLock = nullptr;
            if (binary) {
                binaryLock = new BinarySemaphoreLock(id, keyFile.c_str());
                taken = binaryLock->tryAcquire();
            } else {
                countingLock = new SemaphoreLock(id, maxCount, 2, keyFile.c_str(), 0);
                taken = countingLock->tryAcquire();
            }
            char reply = taken ? 'L' : 'F';
            // The child ends with _exit so it skips the test framework's exit handlers. Codes 2
            // and 3 mark a failed pipe step and make letGo's status check fail.
            if (write(toParent[1], &reply, 1) != 1) _exit(2);
            char go;
            if (read(toChild[0], &go, 1) != 1) _exit(3);
            // Deleting a lock object lets go of its semaphore. Deleting a null pointer does
            // nothing, so only the kind that was made is freed.
            delete binaryLock;  // lets go
            delete countingLock;
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        release_ = toChild[1];
        char reply = 0;
        // A child that could not take the lock, or whose pipe closed, is recorded as a failure,
        // but construction still finishes.
        if (read(toParent[0], &reply, 1) != 1 || reply != 'L') ADD_FAILURE() << "the child did not take the lock";
        close(toParent[0]);
    }
    // Writes the go byte, closes the pipe and reaps the child, expecting exit status 0. Setting
    // pid to -1 makes later calls, including the destructor's, do nothing.
    void letGo() {
        if (pid <= 0) return;
        char go = 'G';
        if (write(release_, &go, 1) != 1) ADD_FAILURE();
        close(release_);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = -1;
    }
    ~LockHolder() { letGo(); }

private:
    // -1 when no child was started or it has already been reaped.
    pid_t pid = -1;
    int release_ = -1;
};

TEST(WorkflowManagerTest, LockHeldByAnotherProcessGives81UntilReleased) {
    Rig rig(false);
    rig.workflow.fakeLocks = false;
    // A fresh key file in the test's temporary directory, so the real locks get their own sets,
    // apart from other runs.
    rig.workflow.lockIds.keyFile = rig.dir.write("lockkey", "");
    CapturingLogger* log = rig.workflow.captureLog();
    rig.session.workflowState = WorkflowState::BOOTSTRAPPER_LOCK;
    LockHolder holder(WorkflowManager::kBootstrapperLockId, rig.workflow.lockIds.keyFile, true);

    // In a window run the held lock makes the state retry on every pass. After five passes the
    // warning has been shown once and the failure logged once, and nothing waits for the user.
    for (int pass = 0; pass < 5; ++pass) rig.workflow.executeState();
    EXPECT_EQ(WorkflowState::BOOTSTRAPPER_LOCK, rig.session.workflowState.load());
    EXPECT_EQ(81, rig.session.exitCode.load());
    EXPECT_EQ(UserAction::None, rig.session.pendingUserAction.load());  // no wait: the state retries
    EXPECT_EQ(1, rig.view.count("warning:noretry:Another installer is currently running"));
    EXPECT_EQ(1, log->count("Failed to acquire Bootstrapper Lock"));  // logged once, not every pass

    // Once the child lets go, three steps go through both lock states and the deployment check to
    // the download.
    holder.letGo();
    rig.workflow.executeState();
    EXPECT_EQ(WorkflowState::JRX_LOCK, rig.session.workflowState.load());
    rig.workflow.executeState();
    EXPECT_EQ(WorkflowState::DEPLOYMENT_LOCK_CHECK, rig.session.workflowState.load());
    rig.workflow.executeState();
    EXPECT_EQ(WorkflowState::DOWNLOAD_APPLICATION_XML, rig.session.workflowState.load());
    EXPECT_EQ(1, log->count("Bootstrapper Lock acquired"));
    EXPECT_EQ(1, log->count("JRX Lock acquired"));

    // Held by this run now: another run is refused until termination.
    {
        // A second lock object in this process on the same set is refused, which shows that the
        // run holds the lock, not only that it is free.
        BinarySemaphoreLock other(WorkflowManager::kBootstrapperLockId, rig.workflow.lockIds.keyFile.c_str());
        EXPECT_FALSE(other.tryAcquire());
    }
    // releaseLocks must give the lock back, so a new holder can take it and release it again.
    rig.workflow.releaseLocks();
    {
        BinarySemaphoreLock after(WorkflowManager::kBootstrapperLockId, rig.workflow.lockIds.keyFile.c_str());
        EXPECT_TRUE(after.tryAcquire());
        after.release();
    }
    removeTestSets(rig.workflow.lockIds.keyFile);
}

TEST(WorkflowManagerTest, LocksHeldElsewhereEndSilentRuns) {
    struct Case {
        const char* name;
        unsigned id;
        bool binary;
        int maxCount;
        int startState;
        int code;
    };
    // Each row holds one lock in a child process. The counting probe is held with 255 units and
    // must give 82; the binary ones give 81.
    const Case cases[] = {
        {"bootstrapper lock", WorkflowManager::kBootstrapperLockId, true, 1, WorkflowState::BOOTSTRAPPER_LOCK, 81},
        {"JRX lock", WorkflowManager::kJrxLockId, false, 1, WorkflowState::JRX_LOCK, 81},
        {"binary probe", WorkflowManager::kDeploymentBinaryProbeId1, true, 1, WorkflowState::DEPLOYMENT_LOCK_CHECK, 81},
        {"second binary probe", WorkflowManager::kDeploymentBinaryProbeId2, true, 1,
         WorkflowState::DEPLOYMENT_LOCK_CHECK, 81},
        {"counting probe", WorkflowManager::kDeploymentCountingProbeId, false, 255,
         WorkflowState::DEPLOYMENT_LOCK_CHECK, 82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        rig.workflow.fakeLocks = false;
        rig.workflow.lockIds.keyFile = rig.dir.write("lockkey", "");
        rig.session.workflowState = c.startState;
        LockHolder holder(c.id, rig.workflow.lockIds.keyFile, c.binary, c.maxCount);
        rig.workflow.executeState();
        EXPECT_EQ(c.code, rig.session.exitCode.load());
        // A silent run cannot wait for a user, so a held lock must end the run at TERMINATE.
        EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
        holder.letGo();
        removeTestSets(rig.workflow.lockIds.keyFile);
    }
}

// ---------------------------------------------------------------------------
// Log lines

// Every line a step writes to the class log, with its level, on each path
// through the step ("level text", in order).
TEST(WorkflowManagerTest, EachStepWritesItsLogLines) {
    struct Row {
        const char* path;
        int state;
        bool silent;
        std::function<void(Rig&)> arrange;
        std::vector<std::string> expected;
    };
    const std::string applicationXml = "/work/applications.xml";
    // Switches a rig to real semaphores with its own key file, as the lock rows and the held-lock
    // loop need.
    const auto realLocks = [](Rig& rig) {
        rig.workflow.fakeLocks = false;
        rig.workflow.lockIds.keyFile = rig.dir.write("lockkey", "");
    };
    // Returns an arrange function that writes a document from the given blocks. An empty sldc
    // string leaves the SLDC block out, which is how the "no SLDC requirement" row is built.
    const auto systemCheck = [](const char* sldc, const char* prv) {
        return [sldc, prv](Rig& rig) {
            rig.workflow.systemCheckPath = rig.dir.write(
                "check.xml", std::string("<SystemCheck><checks>") + prv +
                                 "<os_version_msg><major>0</major><minor>0</minor><service_pack>0</service_pack>"
                                 "</os_version_msg>" +
                                 sldc + "</checks></SystemCheck>");
        };
    };
    const char* const passingPrv =
        "<os_version><major>0</major><minor>0</minor><service_pack>0</service_pack></os_version>";
    const char* const failingPrv =
        "<os_version><major>99</major><minor>0</minor><service_pack>0</service_pack></os_version>";
    const char* const failingSldc =
        "<os_version_sldc><majorsldc>99</majorsldc><minorsldc>0</minorsldc>"
        "<service_pack_sldc>0</service_pack_sldc></os_version_sldc>";
    // Each row is one path through one step, with every line it must log, in order, as "level
    // text". An empty list means the step must log nothing.
    const Row rows[] = {
        {"initial screen", WorkflowState::INIT_SCREEN, false, nullptr, {"10 Initializing screen"}},
        {"root volume case-sensitive",
         WorkflowState::SYSTEM_CHECK,
         true,
         [](Rig& rig) { rig.workflow.rootCaseSensitive = true; },
         {"50 Drive is Case sensitive. Cannot Install."}},
        {"home volume case-sensitive",
         WorkflowState::SYSTEM_CHECK,
         true,
         [](Rig& rig) { rig.workflow.homeCaseSensitive = true; },
         {"50 User folder is Case sensitive. Cannot Install."}},
        {"SLDC requirement met",
         WorkflowState::SYSTEM_CHECK,
         true,
         nullptr,
         {"30 SLDC System requirements check passed"}},
        {"no system-check file",
         WorkflowState::SYSTEM_CHECK,
         true,
         [](Rig& rig) { rig.workflow.systemCheckPath.clear(); },
         {"60 System check information not available or is Invalid",
          "60 PRV System check information not available or is Invalid.",
          "50 Unknown error during system requirements check"}},
        {"no SLDC requirement, PRV met",
         WorkflowState::SYSTEM_CHECK,
         true,
         systemCheck("", passingPrv),
         {"60 SLDC System check information not available or is Invalid", "30 PRV System requirements check passed"}},
        {"SLDC not met, PRV met",
         WorkflowState::SYSTEM_CHECK,
         true,
         systemCheck(failingSldc, passingPrv),
         {"60 SLDC System check failed", "30 PRV System requirements check passed"}},
        {"neither met",
         WorkflowState::SYSTEM_CHECK,
         true,
         systemCheck(failingSldc, failingPrv),
         {"60 SLDC System check failed", "60 PRV System check failed", "50 FAILED to meet the system requirements"}},
        {"bootstrap", WorkflowState::BOOTSTRAP, true, nullptr, {"30 Bootstrap JRX is successful"}},
        {"bootstrap without product information",
         WorkflowState::BOOTSTRAP,
         true,
         [](Rig& rig) { rig.workflow.productInfoPath.clear(); },
         {"60 Product Info information not available or is Invalid", "50 FAILED to bootstart the JRX"}},
        {"bootstrapper lock", WorkflowState::BOOTSTRAPPER_LOCK, true, realLocks, {"30 Bootstrapper Lock acquired"}},
        {"JRX lock", WorkflowState::JRX_LOCK, true, realLocks, {"30 JRX Lock acquired"}},
        {"deployment locks free, window",
         WorkflowState::DEPLOYMENT_LOCK_CHECK,
         false,
         nullptr,
         {"30 Deployment lock check passed"}},
        {"deployment locks free, silent", WorkflowState::DEPLOYMENT_LOCK_CHECK, true, nullptr, {}},
        {"applications XML downloaded",
         WorkflowState::DOWNLOAD_APPLICATION_XML,
         true,
         [&](Rig& rig) { rig.session.applicationXmlPath = applicationXml; },
         {"30 Successfully downloaded application xml at path " + applicationXml}},
        {"applications XML not downloaded",
         WorkflowState::DOWNLOAD_APPLICATION_XML,
         true,
         [&](Rig& rig) {
             rig.session.applicationXmlPath = applicationXml;
             rig.workflow.downloadXmlOk = false;
         },
         {"50 Failed in  downloading application xml at path " + applicationXml}},
        {"applications XML read", WorkflowState::READ_APPLICATION_XML, true, nullptr, {}},
        {"applications XML unreadable",
         WorkflowState::READ_APPLICATION_XML,
         true,
         [](Rig& rig) { rig.workflow.parseOk = false; },
         {"50 Failed in reading applicationInfo xml"}},
        {"install library downloaded",
         WorkflowState::DOWNLOAD_DXL,
         true,
         nullptr,
         {"30 Successfully downloaded dxl at path /nowhere/TarvoDXL.dylib "}},
        {"install library not downloaded",
         WorkflowState::DOWNLOAD_DXL,
         true,
         [](Rig& rig) { rig.workflow.dxlOk = false; },
         {"50 Failed in DOWNLOAD DXL "}},
        {"signer chain unreadable",
         WorkflowState::VALIDATE_DXL,
         true,
         [](Rig& rig) {
             rig.workflow.setDxlPath("/nowhere/TarvoDXL.dylib");
             rig.workflow.signerChain.clear();
         },
         {"50 could not get the CANameChain of the library /nowhere/TarvoDXL.dylib"}},
        {"signed by another maker",
         WorkflowState::VALIDATE_DXL,
         true,
         [](Rig& rig) { rig.workflow.signerChain = "Other"; },
         {"50 DXL Validation Failed:Process certificate didnt match to Tarvo certificate! CANameChain: Other"}},
        {"signed by the maker", WorkflowState::VALIDATE_DXL, true, nullptr, {"30 dxl validation successful"}},
        {"install library loaded", WorkflowState::LOAD_DXL, true, nullptr, {"30 DXL loading is successful"}},
        {"install library not loaded",
         WorkflowState::LOAD_DXL,
         true,
         [](Rig& rig) { rig.workflow.loadOk = false; },
         {"30 DXL loading failed"}},
        {"helper started",
         WorkflowState::LAUNCH_HELPER,
         true,
         nullptr,
         {"30 Installation mode is not update. So going to launch PRV Helper"}},
        {"helper not started",
         WorkflowState::LAUNCH_HELPER,
         true,
         [](Rig& rig) { rig.bridge.helperResult = 24; },
         {"30 Installation mode is not update. So going to launch PRV Helper", "40 Failed to launch PRVHelper process!",
          "60 WorkflowManager: Failed to launch PRVHelper"}},
        {"application launched", WorkflowState::LAUNCH_PRV_OR_SLD, true, nullptr, {"30 Launching Tarvo Skyloom"}},
        {"application not launched",
         WorkflowState::LAUNCH_PRV_OR_SLD,
         true,
         [](Rig& rig) { rig.workflow.launchOk = false; },
         {"30 Launching Tarvo Skyloom", "60 Failed to launch application after installation"}},
        {"another process launches the application",
         WorkflowState::LAUNCH_PRV_OR_SLD,
         true,
         [](Rig& rig) { rig.session.shouldLaunchSld = false; },
         {"30 Launching Tarvo Skyloom", "30 Inside LAUNCH_PRV_OR_SLD. But it should not launch SLD, so setting event",
          "30 Inside LAUNCH_PRV_OR_SLD. Setting state to Terminate JRX"}},
        {"the launcher launches the application",
         WorkflowState::LAUNCH_PRV_OR_SLD,
         true,
         [](Rig& rig) {
             rig.session.shouldLaunchSld = false;
             rig.session.runMode = JRXRunMode::AUTO_UPDATE;
         },
         {"30 Launching Tarvo Skyloom", "30 Inside LAUNCH_PRV_OR_SLD. But it should not launch SLD, so setting event",
          "30 Update Mode. Going to signal the JRX as SLD Laucnher to laucnh SLD",
          "30 Inside LAUNCH_PRV_OR_SLD. Setting state to Terminate JRX"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Rig rig(row.silent);
        CapturingLogger* log = rig.workflow.captureLog();
        // Every row has a library path, so the VALIDATE_DXL rows that do not set one still name
        // the same file in their lines.
        rig.workflow.setDxlPath("/nowhere/TarvoDXL.dylib");
        if (row.arrange) row.arrange(rig);
        rig.session.workflowState = row.state;
        rig.workflow.executeState();
        EXPECT_EQ(row.expected, log->levelled());
        // Only a key file that is neither empty nor "/tmp" counts as this row's own. For those
        // rows the row's locks are released and its sets removed.
        if (!rig.workflow.lockIds.keyFile.empty() && rig.workflow.lockIds.keyFile != "/tmp") {
            rig.workflow.releaseLocks();
            removeTestSets(rig.workflow.lockIds.keyFile);
        }
    }

    // A lock held elsewhere: the failure is logged on the first refusal.
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "bootstrapper lock held" : "JRX lock held");
        Rig rig(true);
        CapturingLogger* log = rig.workflow.captureLog();
        realLocks(rig);
        // A child holds the bootstrapper lock (binary) or the JRX lock (counting), so the first
        // refusal is what gets logged.
        LockHolder holder(binary ? WorkflowManager::kBootstrapperLockId : WorkflowManager::kJrxLockId,
                          rig.workflow.lockIds.keyFile, binary);
        rig.session.workflowState = binary ? WorkflowState::BOOTSTRAPPER_LOCK : WorkflowState::JRX_LOCK;
        rig.workflow.executeState();
        EXPECT_EQ((std::vector<std::string>{binary ? "50 Failed to acquire Bootstrapper Lock"
                                                   : "50 Failed to acquire JRX Lock"}),
                  log->levelled());
        holder.letGo();
        removeTestSets(rig.workflow.lockIds.keyFile);
    }
}

// ---------------------------------------------------------------------------
// Shutdown

class JoinOrderWorkflow : public TestWorkflow {
public:
    using TestWorkflow::TestWorkflow;
    // Acts as an install library that blocks until the decision becomes Quit. The test can only
    // end if stopThreads sets that decision.
    void installThreadBody() override {
        // An install library waiting for a decision until told to quit.
        while (getSessionProxy()->userDecision != UserDecision::Quit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Records a slot only when a thread is active in it, so joinOrder lists the joins that had a
    // thread to wait for.
    bool joinThreadSlot(int slot) override {
        if (threadActive[slot]) {
            std::lock_guard<std::mutex> lock(orderMutex);
            joinOrder.push_back(slot);
        }
        return WorkflowManager::joinThreadSlot(slot);
    }
    bool slotActive(int slot) const { return threadActive[slot]; }
    std::mutex orderMutex;
    std::vector<int> joinOrder;
};

TEST(WorkflowManagerTest, StopThreadsJoinsInstallIpcWorkflowAndNeverHangs) {
    TempDir dir;
    JRXSessionProxy session;
    session.workflowState = WorkflowState::INSTALLING;
    session.userDecision = UserDecision::Pending;
    FakeView view{true};
    FakeBridge bridge(&session);
    JoinOrderWorkflow workflow(dir);
    ASSERT_TRUE(workflow.init(&session, &view));
    ASSERT_TRUE(workflow.startWorkflowThread());
    ASSERT_TRUE(workflow.startIpcThread());
    ASSERT_TRUE(workflow.startInstallThread());
    // isPeerListening reflects the FakeBridge default, in which the peer keeps listening.
    EXPECT_TRUE(workflow.isPeerListening());
    EXPECT_TRUE(workflow.stopThreads());
    // The install thread must be joined first, then the IPC thread, then the workflow thread.
    // After that every slot is empty and a second stop still returns true.
    EXPECT_EQ((std::vector<int>{WorkflowManager::INSTALL_THREAD, WorkflowManager::IPC_THREAD,
                                WorkflowManager::WORKFLOW_THREAD}),
              workflow.joinOrder);
    for (int slot = 0; slot < WorkflowManager::THREAD_SLOTS; ++slot) EXPECT_FALSE(workflow.slotActive(slot));
    EXPECT_TRUE(workflow.stopThreads());  // a second stop has nothing to join
}

// Real time, but a pause of 5 s or more lasts a hundred times as long: a stop
// that did not end it would take minutes, however busy the machine.
class LongPauseClock : public RealClock {
public:
    // Waits at or above 5000 ms are stretched a hundredfold, so 5000 ms becomes 500000 ms, over
    // eight minutes. Shorter waits are unchanged. A stop that failed to wake the wait would
    // therefore push the elapsed time far past the one-minute limit.
    bool waitMs(ClockWakeup& wakeup, int64_t ms) override {
        return RealClock::waitMs(wakeup, ms >= 5000 ? ms * 100 : ms);
    }
};

TEST(WorkflowManagerTest, StopThreadsEndsAPauseInProgress) {
    LongPauseClock clock;
    Rig rig(false);
    rig.workflow.setClock(clock);
    rig.session.workflowState = WorkflowState::LAUNCH_PRV_OR_SLD;  // pauses 5 s after the launch
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    // A title has been set once the launch step is under way, so the stop below lands in or near
    // its pause.
    ASSERT_TRUE(waitFor([&] { return rig.view.count("title:") > 0; }));
    const auto start = std::chrono::steady_clock::now();
    rig.workflow.stopThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(WorkflowManagerTest, RestartingTheWorkflowThreadKeepsItRunning) {
    Rig rig(false);
    rig.session.workflowState = 0;  // nothing to step
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    // Starting the workflow thread a second time while it runs must succeed and leave it running.
    // Only stopThreads ends it.
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    EXPECT_TRUE(rig.workflow.isRunning());
    rig.workflow.stopThreads();
    EXPECT_FALSE(rig.workflow.isRunning());
}

}  // namespace
