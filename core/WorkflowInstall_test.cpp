// ctest-labels: integration concurrency
// End-to-end runs of the workflow from the applications-XML download to the
// end of the installation with a scripted package download, the real
// code-signer check against the test CA, the test install library and, in
// window runs, the launch of the recording desktop-application stand-in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/JRXErrorCode.h"
#include "core/WorkflowTestSupport.h"
#include "telemetry/EtsReporter.h"
#include "util/FileUtils.h"

using namespace wftest;
using namespace tarvo::PackageDownloadManager;

namespace {

// Built from the build tree's binary folder. This recording program writes its arguments and a
// closing "end" line to launches.log in the folder it is started from, which the window-run test
// then reads back.
const std::string kDesktopApp = std::string(JRX_BINARY_DIR) + "/testing/desktop-app/jrx_test_desktop_app";

// Puts the recording desktop application where the launch looks for it.
std::string installDesktopApp(Rig& rig) {
    // The folder value is joined without a separator. The result must match the executable path
    // that launchApplication builds with appendPathComponent when the desktop application is
    // supported.
    const std::string folder = rig.workflow.folders[kSpecialFolderSkyloomUtilities] + "SLD/Skyloom.app/Contents/MacOS";
    copyInto(kDesktopApp, folder + "/Skyloom");
    return folder;
}

// Runs the window loop until it stops (bounded).
void runWindow(Rig& rig) {
    // ASSERT_TRUE returns from this void helper on failure, so stopThreads runs only when the loop
    // started and stopped within waitFor's bound.
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    ASSERT_TRUE(waitFor([&] { return !rig.workflow.isRunning(); }));
    rig.workflow.stopThreads();
}

// Silent run outside update mode. Each "call kind progress" script line makes the test library
// invoke installProgressCallback, and "final 0" is the status startWorkflow returns, so
// InstallThreadProc takes its success branch and sets TERMINATE.
TEST(WorkflowInstallTest, SilentRunDownloadsSelectsChecksLoadsAndInstalls) {
    Rig rig(true);
    rig.session.proxyUserName.set("proxyuser");
    rig.session.proxyPassword.set("proxypass");
    rig.serve(applicationsXml(), testLibrary(),
              "call 1 0\ncall 4 10\ncall 2 40\ncall 5 50\ncall 4 100\ncall 6 100\nfinal 0\n");
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    ASSERT_TRUE(rig.workflow.runSilent());

    EXPECT_EQ(0, rig.session.exitCode.load());
    EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
    EXPECT_EQ(rig.packageFolder() + "/TarvoDXL.dylib", rig.workflow.dxl());

    // The applications-XML request.
    auto& applications = *rig.workflow.scripts.front();
    // The first script served is the applications-XML download. Exactly one request was made for
    // it.
    ASSERT_EQ(1u, applications.requests.size());
    const PDMInitiatorInfo& request = applications.requests[0];
    EXPECT_EQ(PDM_INITIATOR_SINGLE_FILE, request.initiatorType);
    // find returning 0 means the URL starts with this prefix. The OS version after it varies by
    // machine, so only the prefix and the platform part are checked.
    EXPECT_EQ(0u, request.initiatorUrl.find("https://apps.test/applications?name=Skyloom&name=DADAR&osVersion="));
    EXPECT_NE(std::string::npos, request.initiatorUrl.find("&platform=osx10"));
    EXPECT_EQ(rig.session.tempWorkFolder, request.operationUrl);
    EXPECT_EQ("applications.xml", request.fileName);
    // The applications XML is fetched without signature validation. The workflow itself is
    // registered as the request's intercept.
    EXPECT_FALSE(request.validateSignature);
    EXPECT_EQ(&rig.workflow, request.intercept);
    EXPECT_TRUE(request.preferences.singleStreamDownload);
    EXPECT_EQ("KWDTN_V7_1", request.preferences.customHeaders.at("x-api-key"));
    EXPECT_EQ("proxyuser", request.preferences.proxyUserName);
    EXPECT_EQ("proxypass", request.preferences.proxyPassword);

    // The package request: the manifest below the cdn's secure address.
    auto& package = *rig.workflow.scripts.back();
    // The last script served is the package download, made as one manifest-URL request into a
    // DADAR folder under the temp work folder.
    ASSERT_EQ(1u, package.requests.size());
    EXPECT_EQ(PDM_INITIATOR_MANIFEST_URL, package.requests[0].initiatorType);
    EXPECT_EQ("https://cdn.test/packages/dadar/manifest.xml", package.requests[0].initiatorUrl);
    EXPECT_EQ(rig.session.tempWorkFolder + "/DADAR", package.requests[0].operationUrl);
    EXPECT_EQ("KWDTN_V7_1", package.requests[0].preferences.customHeaders.at("x-api-key"));

    // The library saw the request and the callback's answers.
    const std::vector<std::string> journal = rig.journal();
    ASSERT_FALSE(journal.empty());
    // The start line shows what InstallThreadProc passed: the session's run mode and its proxy
    // credentials set above, and the two-element out array it zeroes before the call.
    EXPECT_EQ("start runMode=0 user=proxyuser password=proxypass out=0,0", journal.front());
    // Kind 1 stores DownloadRunning with a compare-exchange and answers 0. Kinds 4, 5 and 6 reach
    // the status-0 progress path outside update mode and also answer 0.
    EXPECT_TRUE(contains(journal, "call kind=1 progress=0 status=0 -> 0"));
    EXPECT_TRUE(contains(journal, "call kind=4 progress=10 status=0 -> 0"));
    EXPECT_TRUE(contains(journal, "call kind=5 progress=50 status=0 -> 0"));
    EXPECT_TRUE(contains(journal, "call kind=6 progress=100 status=0 -> 0"));
    EXPECT_EQ("end status=0", journal.back());
    // The desktop application's document, with the cdn and the manifest URL.
    const std::string sldXml = readFile(rig.packageFolder() + "/TarvoDXL.appxml");
    // The appxml written next to the library must carry the application's name, the cdn's secure
    // address and the manifest URL from the served applications XML.
    EXPECT_NE(std::string::npos, sldXml.find("<name>Skyloom</name>"));
    EXPECT_NE(std::string::npos, sldXml.find("<secure>https://cdn.test</secure>"));
    EXPECT_NE(std::string::npos, sldXml.find("<manifestUrl>https://prv.test/manifest</manifestUrl>"));
    // A silent run outside update mode ends after installing: no launch.
    EXPECT_EQ(0, rig.workflow.launchAgentLoads.load());
}

// Window run whose script copies the recording program to the launch path and copies the library
// itself into the Hearthset Core folder. With status 0 and a non-silent session the state moves to
// LAUNCH_HELPER.
TEST(WorkflowInstallTest, WindowRunLaunchesTheDesktopApplicationWithItsArguments) {
    Rig rig(false);
    const std::string utilities = rig.workflow.folders[kSpecialFolderSkyloomUtilities];
    const std::string appFolder = utilities + "SLD/Skyloom.app/Contents/MacOS";
    // The installation puts the desktop application and the installed copy of
    // the library where the launch and later runs look for them.
    rig.serve(applicationsXml(), testLibrary(),
              "call 5 0\ncall 4 100\ncopy " + kDesktopApp + " => " + appFolder + "/Skyloom\ncopyself " +
                  rig.workflow.folders[kSpecialFolderHearthset] + "/Core/TarvoDXL.dylib\nfinal 0\n");
    // The two options are passed in reverse key order on purpose. getArguments is a std::map, so
    // launchApplication emits --mode=update before --silent=false whatever the argv order.
    char arg0[] = "jrx", arg1[] = "--mode=update", arg2[] = "--silent=false";
    char* argv[] = {arg0, arg2, arg1, nullptr};
    // The count of 3 excludes the terminating nullptr.
    rig.session.parseCommandLine(3, argv);
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    runWindow(rig);

    EXPECT_EQ(0, rig.session.exitCode.load());
    EXPECT_EQ(1, rig.view.count("closeUI"));
    // One launch and one closeUI show that the success path went through the helper launch exactly
    // once.
    EXPECT_EQ(1, rig.workflow.launchAgentLoads.load());
    // The launch returns once the program has started; its record follows.
    const std::string log = appFolder + "/launches.log";
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("end\n") != std::string::npos; }));
    // The applet and workflow arguments are present, so getInstalledPrvVersion returned false in
    // this rig. No helperBridgeName or inputXmlPath argument appears. The fixed --mode=JRX
    // precedes the command-line --mode=update, so both are passed.
    const std::vector<std::string> expected = {"launch uid=" + std::to_string(getuid()),
                                               "--appletID=SLM_UI",
                                               "--workflow=SLM_workflow_launch",
                                               "--appletVersion=1.0",
                                               "--mode=JRX",
                                               "--jrxWorkflowID=WF-1",
                                               "--jrxInstallerWorkflowID=WF-2",
                                               "--userGuid=GUID-3",
                                               "--mode=update",
                                               "--silent=false",
                                               "end"};
    EXPECT_EQ(expected, readLines(log));

    // The installed copy carries its signature and version.
    int version[4] = {0, 0, 0, 0};
    // The copy written by the library's copyself step must be a readable dynamic library. The
    // first version component read from it is expected to be 2.
    EXPECT_TRUE(FileUtils::GetDynamicLibraryVersion(
        rig.workflow.folders[kSpecialFolderHearthset] + "/Core/TarvoDXL.dylib", version));
    EXPECT_EQ(2, version[0]);
}

// Status 201 with recoverable set, in a window run: the callback stores Pending before reportError
// shows the retry warning and answers 2, so the library waits.
TEST(WorkflowInstallTest, RecoverableFailureAnsweredWithRetryGoesOn) {
    Rig rig(false);
    installDesktopApp(rig);
    rig.serve(applicationsXml(), testLibrary(), "call 4 10 status=201 recoverable=1\ncall 4 100\nfinal 0\n");
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    ASSERT_TRUE(waitFor([&] { return rig.view.count("warning:retry:") == 1; }));
    // Pending is already stored while the warning is visible. An answer written by onRetry
    // therefore replaces it rather than being overwritten later.
    EXPECT_EQ(UserDecision::Pending, rig.session.userDecision.load());
    rig.view.onRetry();
    ASSERT_TRUE(waitFor([&] { return !rig.workflow.isRunning(); }));
    rig.workflow.stopThreads();

    const std::vector<std::string> journal = rig.journal();
    // "waited" marks a call that got its answer only after the decision left Pending. The recorded
    // answer is the one the callback returned from its decision exchange.
    EXPECT_TRUE(contains(journal, "call kind=4 progress=10 status=201 -> 5 waited"));
    EXPECT_TRUE(contains(journal, "end status=0"));
    EXPECT_EQ(0, rig.session.exitCode.load());
    EXPECT_EQ(1, rig.view.count("closeUI"));
}

// The 8000 ms sleep in the script keeps the library between calls while the test asks for and
// confirms the quit.
TEST(WorkflowInstallTest, QuitConfirmedDuringTheInstallCancelsIt) {
    Rig rig(false);
    // The library's pause leaves the test time to ask and confirm the quit
    // before its next call, with room for a busy machine.
    rig.serve(applicationsXml(), testLibrary(), "call 4 10\nsleep 8000\ncall 4 20\ncall 4 30\nfinal 0\n");
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    // On timeout the streamed state, exit code and view calls are printed to show where the run
    // stalled.
    ASSERT_TRUE(waitFor([&] { return contains(rig.journal(), "call kind=4 progress=10 status=0 -> 0"); }))
        << rig.session.workflowState.load() << " " << rig.session.exitCode.load() << " "
        << ::testing::PrintToString(rig.view.calls());
    // A close request without confirmation must bring up the confirm-quit screen exactly once
    // before the quit is confirmed.
    rig.view.onCloseRequested(false);
    ASSERT_TRUE(waitFor([&] { return rig.view.count("confirmQuit") == 1; }));
    rig.view.onQuitConfirmed();
    // The longer 60000 ms bound covers the library's 8000 ms sleep plus the rest of the run.
    ASSERT_TRUE(waitFor([&] { return !rig.workflow.isRunning(); }, 60000));
    rig.workflow.stopThreads();

    // The call after the confirmation (which may have waited for it) was
    // told to stop.
    const std::vector<std::string> journal = rig.journal();
    // Exactly one journal line carries the answer 4. After it the library logs "stopped" and makes
    // no further call.
    EXPECT_EQ(1, std::count_if(journal.begin(), journal.end(),
                               [](const std::string& line) { return line.find(" -> 4") != std::string::npos; }));
    EXPECT_TRUE(contains(journal, "stopped"));
    // Status 215 takes InstallThreadProc's cancel branch. That branch sets only TERMINATE, so the
    // exit code stays 215 and reportError is never called.
    EXPECT_EQ(215, rig.session.exitCode.load());
    // A cancel is not an error: no error screen.
    EXPECT_EQ(0, rig.view.count("fatal:"));
    EXPECT_EQ(0, rig.view.count("warning:"));
}

// Status 212 with recoverable set asks for proxy credentials. On the Continue answer the callback
// hands the library copies of the newly submitted user and password, which stay valid until
// forgetHandedTexts runs after startWorkflow returns.
TEST(WorkflowInstallTest, ProxyAuthenticationHandsTheNewCredentialsToTheLibrary) {
    Rig rig(false);
    installDesktopApp(rig);
    rig.serve(applicationsXml(), testLibrary(), "call 4 10 status=212 recoverable=1\ncall 4 100\nfinal 0\n");
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    ASSERT_TRUE(waitFor([&] { return rig.view.count("proxy:") == 1; }));
    rig.view.onProxyCredentialsSubmitted("netuser", "netsecret");
    ASSERT_TRUE(waitFor([&] { return !rig.workflow.isRunning(); }));
    rig.workflow.stopThreads();

    const std::vector<std::string> journal = rig.journal();
    EXPECT_TRUE(contains(journal, "call kind=4 progress=10 status=212 -> 5 waited"));
    EXPECT_TRUE(contains(journal, "credentials user=netuser password=netsecret"));
    EXPECT_TRUE(contains(journal, "end status=0"));
}

TEST(WorkflowInstallTest, LibrariesThatFailTheCheckOrTheLoadGiveTheirCodes) {
    struct Case {
        const char* name;
        std::string library;
        int code;
    };
    // The scratch folder outlives the loop, so the tampered copy exists for every case.
    TempDir scratch;
    // A copy whose signed bytes were changed no longer verifies.
    std::string tampered = scratch.path() + "/tampered.dylib";
    copyInto(testLibrary(), tampered);
    {
        // Opening with both in and out keeps the file's contents, whereas out alone would truncate
        // it. Only the byte at offset 100 is overwritten.
        std::fstream file(tampered, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        file.put('\x5a');
    }
    // Only a wrong signer gives the validation-failure code. Changed bytes, a non-library file and
    // a missing entry point all end as file-corrupted.
    const std::vector<Case> cases = {
        {"tampered", tampered, JRX_ERROR_FILE_CORRUPTED},
        {"other maker", testLibrary("other-maker"), JRX_ERROR_DXL_VALIDATION_FAILURE},
        {"not a library", testLibrary("not-a-library"), JRX_ERROR_FILE_CORRUPTED},
        {"no start entry point", testLibrary("missing-start"), JRX_ERROR_FILE_CORRUPTED},
        {"no installed-packages entry point", testLibrary("missing-installed-packages"), JRX_ERROR_FILE_CORRUPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        rig.serve(applicationsXml(), c.library, "final 0\n");
        rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
        // runSilent succeeds even when the library is rejected. The empty journal shows that
        // startWorkflow was never reached.
        ASSERT_TRUE(rig.workflow.runSilent());
        EXPECT_EQ(c.code, rig.session.exitCode.load());
        EXPECT_TRUE(rig.journal().empty());
    }
}

// Final status 1 is neither 0, 6 nor 215. InstallThreadProc fetches the install status text, hands
// it to the reporter, frees it, sets INSTALL_FAILED and, in a non-silent run without a confirmed
// quit, shows the fatal error.
TEST(WorkflowInstallTest, FailedInstallReportsItsStatusAndTheInstallResult) {
    Rig rig(false);
    rig.serve(applicationsXml(), testLibrary(), "installstatus <result>broken</result>\ncall 4 10\nfinal 1\n");
    rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
    ASSERT_TRUE(rig.workflow.startWorkflowThread());
    ASSERT_TRUE(waitFor([&] { return rig.view.count("fatal:") == 1; }));
    EXPECT_EQ(1, rig.session.exitCode.load());
    EXPECT_EQ(WorkflowState::INSTALL_FAILED, rig.session.workflowState.load());
    const std::vector<std::string> journal = rig.journal();
    // "null-in" records that the text pointer was nullptr when getInstallStatus was called, as
    // InstallThreadProc initializes it.
    EXPECT_TRUE(contains(journal, "getInstallStatus null-in"));
    EXPECT_TRUE(contains(journal, "freeString text"));
    EXPECT_EQ("<result>broken</result>", EtsReporter::getInstance()->getInstallResultXml());
    // Closing the failure screen is what ends this run.
    rig.view.onCloseRequested(false);
    ASSERT_TRUE(waitFor([&] { return !rig.workflow.isRunning(); }));
}

// With traced set, loadDxl takes the development layout. That copy's path differs from the checked
// descriptor's file, so its signer is checked there, and a wrong signer ends with file-corrupted
// and TERMINATE.
TEST(WorkflowInstallTest, UnderADebuggerTheDevelopmentCopyIsCheckedAndLoaded) {
    struct Case {
        const char* name;
        std::string library;
        int code;
    };
    for (const Case& c :
         {Case{"maker", testLibrary(), 0}, Case{"other maker", testLibrary("other-maker"), JRX_ERROR_FILE_CORRUPTED}}) {
        SCOPED_TRACE(c.name);
        Rig rig(true, JRXRunMode::ESD);
        rig.workflow.traced = true;
        // The development layout: <parent of the bundle's folder>/Core.
        copyInto(c.library, rig.dir.path() + "/Core/TarvoDXL.dylib");
        rig.session.workflowState = WorkflowState::LOAD_DXL;
        // executeState runs only the LOAD_DXL step. On success the next state is INSTALL.
        rig.workflow.executeState();
        EXPECT_EQ(c.code, rig.session.exitCode.load());
        EXPECT_EQ(c.code == 0 ? WorkflowState::INSTALL : WorkflowState::TERMINATE, rig.session.workflowState.load());
    }
}

}  // namespace
