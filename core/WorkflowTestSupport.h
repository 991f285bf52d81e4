// Fakes and helpers shared by the tests of the workflow's download, load,
// install and launch steps: a temporary folder, a recording view, a
// scripted package download, a recording bridge and a workflow whose
// folders and platform reach point into the test's folder. Test code only.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/DXLHelperInterface.h"
#include "core/BridgeServices.h"
#include "core/PackageDownload.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "telemetry/EtsReporter.h"
#include "telemetry/EventTrackingClient.h"
#include "testing/support/TempFolder.h"
#include "ui/ViewMediator.h"
#include "util/Clock.h"
#include "util/Logger.h"
#include "util/SpecialFolderId.h"

namespace wftest {

using testsupport::readFile;

// A missing or unreadable file gives an empty vector rather than an error; each line comes back
// without its newline.
inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Waits (for real, bounded: only an event that never comes uses up the
// default) until `done` holds.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    // The bound counts only the 5 ms sleeps, not the time done() takes, so the real wait can
    // exceed ms. The check after the loop still catches a condition that became true during the
    // last sleep.
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A temporary folder per test; a folder that cannot be made fails the test.
class TempDir : public testsupport::TempFolder {
public:
    // An empty path means the base class made no folder; the test keeps running but is marked
    // failed.
    TempDir() : TempFolder("c3") {
        if (path().empty()) ADD_FAILURE() << "mkdtemp";
    }
};

// The test install libraries of testing/dxl.
inline std::string testLibrary(const std::string& variant = "maker") {
    // JRX_BINARY_DIR comes from the build. Example: the default variant gives JRX_BINARY_DIR +
    // "/testing/dxl/maker/TarvoDXL.dylib".
    return std::string(JRX_BINARY_DIR) + "/testing/dxl/" + variant + "/TarvoDXL.dylib";
}

inline void copyInto(const std::string& from, const std::string& to) {
    // The parent folders are made first so the copy works in a fresh test folder. An existing file
    // at `to` is replaced, and a failing copy throws std::filesystem::filesystem_error.
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Collects the lines a logger is given, also with their level ("level
// text").
class CapturingLogger : public quil::Logger {
public:
    CapturingLogger() : quil::Logger("JRX-test") {}
    // Messages longer than 1023 characters are cut off by vsnprintf. The lock is taken only after
    // formatting, and both vectors grow together under it. Example: level 3 with text "x" stores
    // "x" in lines and "3 x" in entries.
    void vlog(int level, const char*, const char*, const char* format, va_list args) override {
        char buffer[1024];
        vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(buffer);
        entries.push_back(std::to_string(level) + " " + buffer);
    }
    // Counts exact whole-line matches, unlike FakeView::count, which matches prefixes.
    int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
    // Returns a copy, so the test can inspect it while other threads keep logging.
    std::vector<std::string> levelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> entries;  // "level text"
};

// Records every display operation as one line; the proxy sheet's line holds
// the user name and password it was given only with `recordCredentials`.
class FakeView : public ViewMediator {
public:
    explicit FakeView(bool recordCredentials = false) : credentials(recordCredentials) {}
    void closeUI() override { record("closeUI"); }
    void enableQuitButton(bool enable) override { record(std::string("quit:") + (enable ? "on" : "off")); }
    void showConfirmatinoDialogForQuit() override { record("confirmQuit"); }
    void updateProgressTitle(const std::string& text) override { record("title:" + text); }
    // Example: message "boom" with link true is recorded as "fatal:link:boom".
    void enableFatalErrorScreen(const std::string& message, bool link) override {
        record(std::string("fatal:") + (link ? "link:" : "nolink:") + message);
    }
    void enableWarningErrorScreen(const std::string& message, bool retry) override {
        record(std::string("warning:") + (retry ? "retry:" : "noretry:") + message);
    }
    void enableProgressScreenWithTitle(const std::string& title, bool quit) override {
        record(std::string("progress:") + (quit ? "quit:" : "noquit:") + title);
    }
    // std::to_string prints six decimals, so 50 is recorded as "percent:50.000000"; tests match
    // that form or a prefix.
    void updateProgressPercent(float percent) override { record("percent:" + std::to_string(percent)); }
    void ShowProxyDialogWithTitle(const std::string& title, const std::string& user,
                                  const std::string& password) override {
        // Without recordCredentials the line is just "proxy:" plus the title, so the log holds no
        // user name or password. With it, the line is "proxy:T|user|pw".
        record("proxy:" + title + (credentials ? "|" + user + "|" + password : std::string()));
    }
    // Counts lines that begin with prefix; an empty prefix counts every line.
    int count(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    // The last line starting with `prefix`; "" when none.
    std::string last(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) return *it;
        return "";
    }
    // Lets a test drop the display calls made before the step it checks.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
    }

private:
    // record() and every reader share one mutex, so lines from several threads are neither lost
    // nor torn.
    void record(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
    }
    const bool credentials;
    std::mutex mutex;
    std::vector<std::string> log;
};

// Records what the workflow sends to the desktop application. The channel
// and the helper answer as the test sets them; by default the peer's reader
// ends at once and the helper's launch fails with 24.
class FakeBridge : public BridgeServices {
public:
    // Registers itself as the process-wide bridge on construction. The destructor clears that
    // registration unconditionally, so a second live FakeBridge would also lose its registration
    // when the first is destroyed.
    explicit FakeBridge(JRXSessionProxy* session_) : session(session_) { setBridgeServices(this); }
    ~FakeBridge() override { setBridgeServices(nullptr); }

    void setPipeName(const std::string& name) override { pipeName = name; }
    // Defaults to true; setting channelOpens false sends the workflow down its path for a channel
    // that cannot open.
    bool initChannel() override { return channelOpens; }
    bool readPackets() override {
        // A listening peer reads until the stop flag; a gone one returns.
        std::unique_lock<std::mutex> lock(mutex);
        // With peerListens false (the default), the reader returns at once. Otherwise it blocks
        // until requestStop(). stopRequested is never reset, so every read after one stop returns
        // immediately; the answer is always false.
        if (!peerListens) return false;
        stopped.wait(lock, [this] { return stopRequested; });
        return false;
    }
    bool sendError(const std::string&, int code, int, bool recoverable) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(code);
        errorsRecoverable.push_back(recoverable);
        // Records the session's userDecision at the moment of each send, so a test can check that
        // a decision was taken before or after the report. session must not be null here.
        decisionAtSend.push_back(session->userDecision.load());
        return true;
    }
    bool sendProgress(float percent, const std::string& complete, const std::string& cancel,
                      const std::string& started) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The percent is truncated to an integer: 42.9 with texts a, b, c is recorded as
        // "42,a,b,c".
        progress.push_back(std::to_string(static_cast<int>(percent)) + "," + complete + "," + cancel + "," + started);
        return true;
    }
    bool sendQuit() override {
        ++quits;
        return true;
    }
    void requestStop() override {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        stopped.notify_all();
    }
    // Counts each launch and answers helperResult, which defaults to 24.
    int launchPRVHelper() override {
        ++helperLaunches;
        return helperResult;
    }
    void sendReinitToHelper() override { ++reinits; }
    // Always answers 1.
    int closeHelperChannel() override { return 1; }
    size_t errorCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors.size();
    }

    JRXSessionProxy* session;
    std::string pipeName;
    bool channelOpens = true;
    bool peerListens = false;
    int helperResult = 24;
    std::atomic<int> helperLaunches{0};
    std::atomic<int> reinits{0};
    std::atomic<int> quits{0};
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopRequested = false;
    std::vector<int> errors;
    std::vector<bool> errorsRecoverable;
    std::vector<int> decisionAtSend;
    std::vector<std::string> progress;
};

// One step of a scripted download: what getProgress and getStatus answer.
struct DownloadStep {
    // Copied into PDMProgress::stateBits on each getProgress() call.
    int stateBits;
    // Copied, with retryable, into the PDMStatus answered by getStatus().
    int statusCode;
    bool retryable;
};

// What a scripted download does; shared with the test, which reads back
// what the workflow asked for.
struct DownloadScript {
    // initResult is what init() answers. A non-zero runResult makes run() fail before deliver is
    // called and before the download counts as started. getProgress() and getStatus() then keep
    // answering their reset values.
    int initResult = 0;
    int runResult = 0;
    // Answers in turn, the last repeated; the first comes after run().
    std::vector<DownloadStep> steps{{tarvo::PackageDownloadManager::PDM_STATE_COMPLETE, 0, true}};
    // What follows a resume, when not empty.
    std::vector<DownloadStep> afterResume;
    // Writes the files the download would, into the operation folder.
    std::function<void(const tarvo::PackageDownloadManager::PDMInitiatorInfo&)> deliver;

    // Guards steps, requests, preferencesGiven, resumes and cancels. The workflow's threads write
    // these through the fake downloads while the test reads them.
    std::mutex mutex;
    std::vector<tarvo::PackageDownloadManager::PDMInitiatorInfo> requests;
    std::vector<DLEPrefStruct> preferencesGiven;
    int resumes = 0;
    int cancels = 0;
};

class FakePackageDownload : public PackageDownload {
public:
    // Several fake downloads can share one script, because RigWorkflow hands out its last script
    // again for every later download.
    explicit FakePackageDownload(std::shared_ptr<DownloadScript> script_) : script(std::move(script_)) {}
    int init(const tarvo::PackageDownloadManager::PDMInitiatorInfo* info) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        // info must not be null. The request is stored both in the shared list and as this
        // download's own copy, which run() passes to deliver.
        script->requests.push_back(*info);
        request = *info;
        return script->initResult;
    }
    int run() override {
        if (script->runResult != 0) return script->runResult;
        if (script->deliver) script->deliver(request);
        started = true;
        return 0;
    }
    int getProgress(tarvo::PackageDownloadManager::PDMProgress* progress) override {
        *progress = tarvo::PackageDownloadManager::PDMProgress();
        // Until run() succeeds, the answer is the default-constructed progress.
        if (!started) return 0;
        const DownloadStep step = current(true);
        progress->stateBits = step.stateBits;
        // The percent is always 50, whatever the step.
        progress->percent = 50;
        return 0;
    }
    int getStatus(tarvo::PackageDownloadManager::PDMStatus* status) override {
        *status = tarvo::PackageDownloadManager::PDMStatus(0, true, "");
        // Until run() succeeds, the status stays at the fixed answer set just above.
        if (!started) return 0;
        const DownloadStep step = current(false);
        status->code = step.statusCode;
        status->retryable = step.retryable;
        return 0;
    }
    int setPreferences(const DLEPrefStruct* preferences) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->preferencesGiven.push_back(*preferences);
        return 0;
    }
    int resume() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        ++script->resumes;
        if (!script->afterResume.empty()) {
            // Replaces the script's steps with afterResume and restarts them from the first step.
            // Because the script is shared, this affects every download using it. afterResume is
            // kept, so each later resume restarts it again; with an empty afterResume, the steps
            // and the position stay as they were.
            script->steps = script->afterResume;
            index = next = 0;
        }
        return 0;
    }
    int cancel() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        ++script->cancels;
        return 0;
    }

private:
    // getProgress() reads the current step and marks the next one; getStatus() reads the same step
    // and then moves to it. With steps {A, B}, the answers run progress A, status A, progress B,
    // status B, and then B for every later answer. Two getProgress() calls in a row both answer
    // the same step.
    DownloadStep current(bool advance) {
        std::lock_guard<std::mutex> lock(script->mutex);
        // An empty step list answers idle with status 0 and retryable true.
        if (script->steps.empty()) return DownloadStep{tarvo::PackageDownloadManager::PDM_STATE_IDLE, 0, true};
        DownloadStep step = script->steps[std::min(index, script->steps.size() - 1)];
        if (advance)
            next = index + 1;
        else
            index = next;
        return step;
    }
    std::shared_ptr<DownloadScript> script;
    tarvo::PackageDownloadManager::PDMInitiatorInfo request;
    bool started = false;
    size_t index = 0;
    size_t next = 0;
};

// A workflow whose folders lie in the test's folder, whose downloads are
// scripted and whose locks and platform reach are faked; the code signer
// check, the install library and the launch are real.
class RigWorkflow : public WorkflowManager {
public:
    // Only the five ids listed here resolve; getSpecialFolder answers false for any other id.
    explicit RigWorkflow(TempDir& dir) : root(dir.path()) {
        folders[kSpecialFolderProgramLocation] = root + "/media/JRX.app";
        folders[kSpecialFolderProgramParent] = root + "/media";
        folders[kSpecialFolderHearthset] = root + "/Library/Application Support/Tarvo/Hearthset";
        folders[kSpecialFolderSkyloomUtilities] = root + "/Applications/Utilities/Tarvo Skyloom/";
        folders[kSpecialFolderPravikUtilities] = root + "/Applications/Utilities/Pravik/";
        // Writes a product information file with a prv URL and a package service URL into the test
        // folder and keeps what dir.write returns as its path.
        productInfoPath = dir.write("productInfo.xml",
                                    "<product_info><prvurl>https://prv.test/manifest</prvurl>"
                                    "<packageserviceurl>https://apps.test/applications</packageserviceurl>"
                                    "</product_info>");
        // The clock member is already constructed here, because members are initialised before the
        // constructor body runs.
        setClock(clock);
    }
    // The workflow's threads are stopped before this class's members (scripts, clock, folders) are
    // destroyed, which happens right after this body.
    ~RigWorkflow() override { stopThreads(); }

    std::unique_ptr<PackageDownload> createPackageDownload() override {
        ++downloadsCreated;
        // The scripts in turn, the last repeated.
        const size_t turn = static_cast<size_t>(downloadsCreated.load() - 1);
        std::shared_ptr<DownloadScript> script =
            scripts.empty() ? std::make_shared<DownloadScript>() : scripts[std::min(turn, scripts.size() - 1)];
        return std::unique_ptr<PackageDownload>(new FakePackageDownload(script));
    }
    bool getSpecialFolder(int id, std::string& path) override {
        auto it = folders.find(id);
        if (it == folders.end()) return false;
        path = it->second;
        return true;
    }
    bool isBeingTraced() override { return traced; }
    bool getInstalledPackagesXml(const std::string& folder, bool coreSubfolder, std::string& xml) override {
        // An empty installedPackages falls back to the workflow's own look-up.
        if (installedPackages.empty()) return WorkflowManager::getInstalledPackagesXml(folder, coreSubfolder, xml);
        xml = installedPackages;
        return true;
    }
    bool getProductInfoXmlPath(std::string& path) override {
        if (productInfoPath.empty()) return false;
        path = productInfoPath;
        return true;
    }
    // This override and the ones below answer success or do nothing, without touching the system;
    // launchAgentLoads only counts calls.
    bool loadProxyCredentials() override { return true; }
    bool acquireBootstrapperLock() override { return true; }
    bool acquireJrxLock() override { return true; }
    int probeDeploymentLocks() override { return 0; }
    bool isSldcSupported() override { return sldcSupported; }
    void loadLaunchAgent() override { ++launchAgentLoads; }
    void signalLauncherProcess() override {}
    bool touchCredentialStore() override { return true; }

    // These give tests direct read and write access to the workflow's own fields.
    std::string& dxl() { return dxlPath; }
    std::shared_ptr<XMLParser>& appXml() { return applicationXml; }
    std::string& sldXml() { return sldApplicationXml; }

    TestClock clock;
    std::string root;
    std::map<int, std::string> folders;
    std::string productInfoPath;
    std::vector<std::shared_ptr<DownloadScript>> scripts;
    std::atomic<int> downloadsCreated{0};
    std::atomic<int> launchAgentLoads{0};
    bool traced = false;
    bool sldcSupported = true;
    std::string installedPackages;  // the install library's answer, when set
};

// An applications XML with the two application documents.
inline std::string applicationsXml(const std::string& dxlVersion = "9.0.0.0",
                                   const std::string& manifest = "/packages/dadar/manifest.xml") {
    // dxlVersion and manifest are spliced, as given and unescaped, into the version and
    // manifestUrl elements of the DADAR application's only package.
    return "<?xml version=\"1.0\"?><applications>"
           "<metaData><countryCode>NZ</countryCode></metaData>"
           "<cdn><secure>https://cdn.test</secure></cdn>"
           "<application><name>DADAR</name><packageSets><packageSet><packages><package>"
           "<version>" +
           dxlVersion + "</version><manifestUrl>" + manifest +
           "</manifestUrl>"
           "</package></packages></packageSet></packageSets></application>"
           "<application><name>Skyloom</name><version>5.1.0.3</version></application>"
           "</applications>";
}

// Session, view and workflow of one test, with the test CA as the trust
// anchor of the code-signer check.
// Telemetry that goes nowhere: the workflow tests send no events.
class QuietTelemetry : public EventTrackingClient {
public:
    // Every call does nothing and answers 0.
    int initialize(quil::Logger*, int, const char*, const char*) override { return 0; }
    int setProxyCredentials(const char*, const char*) override { return 0; }
    int registerClientAppDescriptor(std::string&, const char*, const char*, const char*) override { return 0; }
    int createEvent(char**, const char*, const char*, const char*, const char*, const char*, const char*) override {
        return 0;
    }
    int addProperty(const char*, const char*, const char*) override { return 0; }
    int sendEvent(const char*, const char*, int) override { return 0; }
    int shutdown() override { return 0; }
};

struct Rig {
    // workflow(dir) relies on the member order. telemetry, dir, session and view are all
    // constructed before workflow, and destroyed after it.
    explicit Rig(bool silent, int runMode = JRXRunMode::LEGACY) : workflow(dir) {
        // Any reporter left from an earlier test is destroyed before the quiet client is
        // installed.
        EtsReporter::destroyInstance();
        EtsReporter::useClient(&telemetry);
        // Makes the code-signer check trust the test CA.
        platform::Settings::useValues(
            {{platform::CodeSigning::kTrustAnchorsKey, std::string(JRX_BINARY_DIR) + "/testing/ca/ca.pem"}});
        session.silent = silent;
        session.runMode = runMode;
        // The work folder is set directly instead of through session.init(), and the session's
        // destructor removes it with everything in it.
        session.tempWorkFolder = dir.path() + "/work";
        std::filesystem::create_directories(session.tempWorkFolder);
        session.workflowId = "WF-1";
        session.jrxInstallerWorkflowID = "WF-2";
        session.userGuid = "GUID-3";
        view.setSession(&session);
        view.setUtils(&session.utils);
        // A failed init marks the test failed, but the constructor goes on.
        EXPECT_TRUE(workflow.init(&session, &view));
        // The path is copied into the session before initProductInfo() runs; that call's result is
        // ignored.
        session.productInfoXmlPath = workflow.productInfoPath;
        workflow.initProductInfo();
    }
    ~Rig() {
        // The workflow's threads stop before the process-wide install library is unloaded and
        // before the reporter and settings are reset.
        workflow.stopThreads();
        getDXLHelperInterface()->unload();
        EtsReporter::destroyInstance();
        EtsReporter::useClient(nullptr);
        platform::Settings::useValues({});
    }

    // The applications XML download delivers `xml`; the install-library
    // package delivers `library` with `scenario` beside it, and a package
    // marker so it is found in its own folder.
    void serve(const std::string& xml, const std::string& library, const std::string& scenario) {
        auto applications = std::make_shared<DownloadScript>();
        applications->deliver = [xml](const tarvo::PackageDownloadManager::PDMInitiatorInfo& info) {
            // For this download, operationUrl is used as a folder, and the XML is written to
            // operationUrl + "/" + fileName.
            std::ofstream(info.operationUrl + "/" + info.fileName) << xml;
        };
        auto package = std::make_shared<DownloadScript>();
        package->deliver = [library, scenario](const tarvo::PackageDownloadManager::PDMInitiatorInfo& info) {
            // packageFolder() expects this operation folder to be the work folder's "DADAR"
            // subfolder, which gives work/DADAR/package.
            const std::string folder = info.operationUrl + "/package";
            copyInto(library, folder + "/TarvoDXL.dylib");
            std::ofstream(folder + "/TarvoDXL.scenario") << scenario;
            std::ofstream(folder + "/DADAR.dxlx") << "package";
        };
        // The first download created gets the applications XML and the second gets the package;
        // any later download repeats the package script.
        workflow.scripts = {applications, package};
    }
    std::string packageFolder() { return session.tempWorkFolder + "/DADAR/package"; }
    // A journal that was never written gives an empty list.
    std::vector<std::string> journal() { return readLines(packageFolder() + "/TarvoDXL.journal"); }

    QuietTelemetry telemetry;
    TempDir dir;
    JRXSessionProxy session;
    FakeView view;
    RigWorkflow workflow;
};

// Matches whole lines exactly.
inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace wftest
