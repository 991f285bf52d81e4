// ctest-labels: integration gui
// Window runs of the workflow on a private X server: the real window
// (controller, mediator, GTK backend) and the real workflow thread, with
// scripted package downloads, the test install library and the recording
// desktop application. The test's thread runs the window as the program's
// main thread does; a user-like thread answers what the window asks: Retry,
// the quit confirmation (No, then Yes), the proxy sheet (Continue, then
// Cancel).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/WorkflowTestSupport.h"
#include "platform/ViewBackendGtk.h"
#include "testing/support/GtkTestDriver.h"
#include "testing/support/XvfbServer.h"
#include "ui/AppController.h"
#include "ui/ViewMediator.h"

using namespace wftest;
using namespace tarvo::PackageDownloadManager;

namespace {

using testsupport::GtkTestDriver;

const std::string kDesktopApp = std::string(JRX_BINARY_DIR) + "/testing/desktop-app/jrx_test_desktop_app";

testsupport::XvfbServer& xserver() {
    static testsupport::XvfbServer server;
    return server;
}

// An applications-XML download that ends paused with the package download
// status `pdmCode` (a retryable failure).
std::shared_ptr<DownloadScript> failingDownload(int pdmCode) {
    auto script = std::make_shared<DownloadScript>();
    script->steps = {{PDM_STATE_RUNNING, 0, true}, {PDM_STATE_PAUSED_RETRYABLE, pdmCode, true}};
    return script;
}

// A download that keeps running until it is cancelled (a server that
// stalls).
std::shared_ptr<DownloadScript> stalledDownload() {
    auto script = std::make_shared<DownloadScript>();
    script->steps = {{PDM_STATE_RUNNING, 0, true}};
    return script;
}

int cancelsOf(DownloadScript& script) {
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.cancels;
}

std::shared_ptr<DownloadScript> applicationsDownload() {
    auto script = std::make_shared<DownloadScript>();
    const std::string xml = applicationsXml();
    script->deliver = [xml](const PDMInitiatorInfo& info) {
        std::ofstream(info.operationUrl + "/" + info.fileName) << xml;
    };
    return script;
}

std::shared_ptr<DownloadScript> packageDownload(const std::string& scenario) {
    auto script = std::make_shared<DownloadScript>();
    const std::string library = testLibrary();
    script->deliver = [library, scenario](const PDMInitiatorInfo& info) {
        const std::string folder = info.operationUrl + "/package";
        copyInto(library, folder + "/TarvoDXL.dylib");
        std::ofstream(folder + "/TarvoDXL.scenario") << scenario;
        std::ofstream(folder + "/DADAR.dxlx") << "package";
    };
    return script;
}

class WindowRunTest : public ::testing::Test {
protected:
    WindowRunTest() : workflow(dir) {}

    void SetUp() override {
        if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
        ASSERT_TRUE(xserver().ok()) << xserver().error();
        ASSERT_TRUE(backend.open()) << "cannot open display " << xserver().display();
        EtsReporter::destroyInstance();
        EtsReporter::useClient(&telemetry);
        platform::Settings::useValues(
            {{platform::CodeSigning::kTrustAnchorsKey, std::string(JRX_BINARY_DIR) + "/testing/ca/ca.pem"}});
        session.silent = false;
        session.runMode = JRXRunMode::LEGACY;
        session.tempWorkFolder = dir.path() + "/work";
        std::filesystem::create_directories(session.tempWorkFolder);
        mediator.setSession(&session);
        mediator.setUtils(&session.utils);
        mediator.setViewHandles(&session.viewHandles);
        ASSERT_TRUE(workflow.init(&session, &mediator));
        session.productInfoXmlPath = workflow.productInfoPath;
        workflow.initProductInfo();
        // The desktop application the run launches at its end.
        copyInto(kDesktopApp,
                 workflow.folders[kSpecialFolderSkyloomUtilities] + "SLD/Skyloom.app/Contents/MacOS/Skyloom");
        session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    }

    void TearDown() override {
        workflow.stopThreads();
        getDXLHelperInterface()->unload();
        EtsReporter::destroyInstance();
        EtsReporter::useClient(nullptr);
        platform::Settings::useValues({});
    }

    // Runs the window on this thread, as the program's main thread does,
    // with `user` acting on its own thread; returns once the workflow's last
    // step has closed the window and the workflow's threads are stopped.
    void runWindow(const std::function<void()>& user) {
        std::thread userThread;
        AppController controller(backend, &mediator, &session, [&] {
            workflow.startWorkflowThread();
            userThread = std::thread([&] {
                user();
                // A user who gave up (a failed expectation) must not leave
                // the window open for ever.
                if (::testing::Test::HasFailure()) backend.quitMainLoop();
            });
        });
        controller.run();
        workflow.stopThreads();
        if (userThread.joinable()) userThread.join();
    }

    std::vector<std::string> journal() { return readLines(session.tempWorkFolder + "/DADAR/package/TarvoDXL.journal"); }

    bool waitText(const std::string& widget, const std::string& part) {
        return driver.waitUntil([&] {
            GtkWidget* w = GtkTestDriver::find(widget);
            return w && gtk_widget_get_mapped(w) && GtkTestDriver::textOf(w).find(part) != std::string::npos;
        });
    }

    QuietTelemetry telemetry;
    TempDir dir;
    JRXSessionProxy session;
    ViewMediator mediator;
    RigWorkflow workflow;
    platform::ViewBackendGtk backend{std::string(JRX_BINARY_DIR) + "/ui/icons"};
    GtkTestDriver driver{[this](std::function<void()> work) { backend.performOnMainThread(work, true); }};
};

// The server does not answer: the warning offers Retry; Retry shows the
// network hint, the download runs again and the run goes on to its end.
TEST_F(WindowRunTest, RetryAfterAFailedDownloadGoesOnToTheLaunch) {
    workflow.scripts = {failingDownload(PDM_STATUS_SERVER_UNRESPONSIVE), applicationsDownload(),
                        packageDownload("call 4 0\ncall 4 50\ncall 4 100\nfinal 0\n")};
    runWindow([&] {
        ASSERT_TRUE(waitText("messageLabel", "(Error code: 207)"));
        EXPECT_EQ(driver.text("titleLabel"), "We've encountered the following issues");
        // The hint is read in the same main-thread turn as the click: the
        // workflow may put up its next screen as soon as the turn ends.
        const std::string hint = driver.onMain([&] {
            GtkWidget* retry = GtkTestDriver::find("retryButton");
            if (!retry || !gtk_widget_get_mapped(retry) || !gtk_widget_is_sensitive(retry)) return std::string();
            gtk_button_clicked(GTK_BUTTON(retry));
            return GtkTestDriver::textOf(GtkTestDriver::find("titleLabel"));
        });
        EXPECT_EQ(hint, "Please connect to internet, then try again.");
    });
    EXPECT_EQ(session.exitCode, 0);
    EXPECT_EQ(workflow.downloadsCreated, 3);
    EXPECT_TRUE(contains(journal(), "end status=0"));
    EXPECT_EQ(session.viewHandles.appController.load(), nullptr);
}

// Quit, declined: the failed step runs again; quit again, confirmed: the run
// ends with the error it had.
TEST_F(WindowRunTest, QuitDeclinedThenConfirmed) {
    workflow.scripts = {failingDownload(PDM_STATUS_SERVER_UNRESPONSIVE)};
    runWindow([&] {
        ASSERT_TRUE(waitText("messageLabel", "(Error code: 207)"));
        ASSERT_TRUE(driver.click("quitButton"));
        ASSERT_TRUE(driver.waitMapped("alert"));
        EXPECT_EQ(driver.text("alertText"), "Are you sure you want to cancel?");
        ASSERT_TRUE(driver.click("alertAlternateButton"));
        // Declined: the workflow goes on, and the download fails again.
        ASSERT_TRUE(driver.waitUntil([&] {
            return workflow.downloadsCreated.load() >= 2 && session.pendingUserAction == UserAction::AwaitingUser;
        }));
        ASSERT_TRUE(driver.click("quitButton"));
        ASSERT_TRUE(driver.waitMapped("alert"));
        ASSERT_TRUE(driver.click("alertDefaultButton"));
    });
    EXPECT_TRUE(session.quitConfirmed);
    EXPECT_EQ(session.exitCode, 207);
    EXPECT_EQ(session.workflowState, WorkflowState::TERMINATE);
}

// After Retry the download runs again and stalls. The close box is
// answered while it runs: the quit confirmation comes up with the download
// still running; No lets it go on, Yes cancels it and ends the run with the
// quit code, not with the error of the attempt before Retry.
TEST_F(WindowRunTest, CloseBoxDuringADownloadAfterRetryIsAnsweredWhileItRuns) {
    std::shared_ptr<DownloadScript> stalled = stalledDownload();
    workflow.scripts = {failingDownload(PDM_STATUS_SERVER_UNRESPONSIVE), stalled};
    runWindow([&] {
        ASSERT_TRUE(waitText("messageLabel", "(Error code: 207)"));
        ASSERT_TRUE(driver.click("retryButton"));
        ASSERT_TRUE(driver.waitUntil([&] { return workflow.downloadsCreated.load() >= 2; }));
        ASSERT_TRUE(driver.click("closeBox"));
        ASSERT_TRUE(driver.waitMapped("alert")) << "no quit confirmation while the download runs";
        EXPECT_EQ(driver.text("alertText"), "Are you sure you want to cancel?");
        EXPECT_EQ(cancelsOf(*stalled), 0);
        ASSERT_TRUE(driver.click("alertAlternateButton"));
        // Declined: the same download goes on, and the close box still asks.
        ASSERT_TRUE(driver.click("closeBox"));
        ASSERT_TRUE(driver.waitMapped("alert"));
        EXPECT_EQ(cancelsOf(*stalled), 0);
        ASSERT_TRUE(driver.click("alertDefaultButton"));
    });
    EXPECT_EQ(workflow.downloadsCreated.load(), 2);
    EXPECT_EQ(cancelsOf(*stalled), 1);
    EXPECT_TRUE(session.quitConfirmed);
    EXPECT_EQ(session.exitCode, 215);
    EXPECT_EQ(session.workflowState, WorkflowState::TERMINATE);
}

// The quit confirmation's answer keeps its place among the user's clicks:
// the close box clicked at once after No (in the same turn of the main
// thread, before the workflow has woken) asks again, and the close box
// clicked at once after Yes changes nothing: the run ends as cancelled.
TEST_F(WindowRunTest, CloseBoxRightAfterTheQuitAnswerIsNotLost) {
    std::shared_ptr<DownloadScript> stalled = stalledDownload();
    workflow.scripts = {failingDownload(PDM_STATUS_SERVER_UNRESPONSIVE), stalled};
    const auto clickBoth = [](const char* answer) {
        for (const char* name : {answer, "closeBox"}) {
            GtkWidget* w = GtkTestDriver::find(name);
            if (!w || !gtk_widget_get_mapped(w) || !gtk_widget_is_sensitive(w)) return false;
            gtk_button_clicked(GTK_BUTTON(w));
        }
        return true;
    };
    std::atomic<int> alertsSeen{0};
    runWindow([&] {
        ASSERT_TRUE(waitText("messageLabel", "(Error code: 207)"));
        ASSERT_TRUE(driver.click("retryButton"));
        ASSERT_TRUE(driver.waitUntil([&] { return workflow.downloadsCreated.load() >= 2; }));
        ASSERT_TRUE(driver.click("closeBox"));
        ASSERT_TRUE(driver.waitMapped("alert"));
        ASSERT_TRUE(driver.onMain([&] { return clickBoth("alertAlternateButton"); }));
        ASSERT_TRUE(driver.waitMapped("alert")) << "the close box after No was lost";
        EXPECT_EQ(cancelsOf(*stalled), 0);
        ASSERT_TRUE(driver.onMain([&] { return clickBoth("alertDefaultButton"); }));
        // The run ends and closes the window; a question asked again would
        // hold it open.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!backend.closed() && std::chrono::steady_clock::now() < end) {
            if (driver.onMain([] { return GtkTestDriver::mapped("alert"); })) {
                ++alertsSeen;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(alertsSeen.load(), 0) << "asked again after Yes";
        EXPECT_TRUE(backend.closed());
    });
    EXPECT_EQ(cancelsOf(*stalled), 1);
    EXPECT_TRUE(session.quitConfirmed);
    EXPECT_EQ(session.exitCode, 215);
    EXPECT_EQ(session.workflowState, WorkflowState::TERMINATE);
}

// Proxy authentication: the sheet's credentials reach the next download;
// cancelled the second time, the run shows why it cannot go on and ends
// when the user closes it.
TEST_F(WindowRunTest, ProxySheetSubmittedThenCancelled) {
    workflow.scripts = {failingDownload(PDM_STATUS_PROXY_AUTHENTICATION_REQUIRED)};
    runWindow([&] {
        ASSERT_TRUE(driver.waitMapped("proxySheet"));
        ASSERT_TRUE(driver.type("sheetUserEntry", "netuser"));
        ASSERT_TRUE(driver.type("sheetPasswordEntry", "netsecret"));
        ASSERT_TRUE(driver.click("sheetSubmitButton"));
        // The download runs again with the credentials and fails again.
        ASSERT_TRUE(driver.waitUntil([&] { return workflow.downloadsCreated.load() >= 2; }));
        ASSERT_TRUE(driver.waitMapped("proxySheet"));
        EXPECT_EQ(driver.text("sheetUserEntry"), "netuser");
        ASSERT_TRUE(driver.click("sheetCancelButton"));
        ASSERT_TRUE(waitText("messageLabel", "Download cannot proceed without successful proxy authentication"));
        EXPECT_NE(driver.text("messageLabel").find("(Error code: 212)"), std::string::npos);
        EXPECT_FALSE(driver.onMain([] { return GtkTestDriver::mapped("proxySheet"); }));
        ASSERT_TRUE(driver.click("quitButton"));
    });
    const auto& requests = workflow.scripts[0]->requests;
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].preferences.proxyUserName, "");
    EXPECT_EQ(requests[1].preferences.proxyUserName, "netuser");
    EXPECT_EQ(requests[1].preferences.proxyPassword, "netsecret");
    EXPECT_EQ(session.exitCode, 212);
    EXPECT_FALSE(session.quitConfirmed);
}

}  // namespace
