// ctest-labels: unit concurrency
// The applications-XML download and reading, the package-service URL and
// the choice of the install library (beside the installer, installed copy,
// downloaded package), with scripted downloads.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ApplicationFacade.h"
#include "core/JRXErrorCode.h"
#include "core/PackageDownload.h"
#include "core/WorkflowTestSupport.h"
#include "platform/Settings.h"
#include "telemetry/EtsReporter.h"
#include "util/XMLParser.h"

using namespace wftest;
using namespace tarvo::PackageDownloadManager;

namespace {

// Builds a download script that the test and the workflow's download stub share. steps lists the
// states the scripted download reports. runResult is what its run() returns, and
// compareAndDownloadDXL treats any nonzero result as a download that did not start.
std::shared_ptr<DownloadScript> scripted(std::vector<DownloadStep> steps, int runResult = 0) {
    auto script = std::make_shared<DownloadScript>();
    script->steps = std::move(steps);
    script->runResult = runResult;
    return script;
}

// Each row pairs a package-download status with the workflow error it must map to. 0 stays 0, and
// -230 maps to 46, outside the 201 to 214 run. The unlisted -999 and -1 fall to 201, like -210.
TEST(WorkflowDownloadsTest, StatusCodesMapToWorkflowErrors) {
    const std::vector<std::pair<int, int>> table = {
        {0, 0},     {-3, 214},  {-4, 213},   {-8, 212},   {-10, 211}, {-15, 210},  {-20, 209},  {-30, 208}, {-45, 207},
        {-50, 206}, {-60, 205}, {-190, 204}, {-220, 203}, {-230, 46}, {-210, 201}, {-999, 201}, {-1, 201}};
    // The streamed status names the failing row in the message.
    for (const auto& row : table) EXPECT_EQ(row.second, workflowErrorForPdmStatus(row.first)) << row.first;
}

// Repeated keys are all kept, and name comes before platform although platform was given first, so
// the order follows the keys rather than the call; the two name values stay in the order given. An
// empty parameter list yields the bare applications endpoint with no question mark.
TEST(WorkflowDownloadsTest, UrlKeepsEveryValueOfARepeatedParameter) {
    Rig rig(true);
    std::string url;
    rig.workflow.resolvePackageServiceUrl(url, {{"platform", "osx10"}, {"name", "Skyloom"}, {"name", "DADAR"}});
    EXPECT_EQ("https://apps.test/applications?name=Skyloom&name=DADAR&platform=osx10", url);
    // The same url string is reused, so this also checks that the output is replaced rather than
    // appended to.
    rig.workflow.resolvePackageServiceUrl(url, {});
    EXPECT_EQ("https://apps.test/applications", url);
}

// Each case scripts one applications-XML download that ends without completing. It checks the exit
// code, whether the error is marked recoverable, and that the target path is still set to
// applications.xml in the temporary work folder.
TEST(WorkflowDownloadsTest, FailedApplicationsDownloadsReportTheirCodeAndNeverHang) {
    struct Case {
        const char* name;
        std::shared_ptr<DownloadScript> script;
        int code;
        bool recoverable;
    };
    // Only the paused case with -8 is recoverable. The cancelled case goes from running to idle,
    // and the workflow reports that as the 201 catch-all.
    const std::vector<Case> cases = {
        {"paused, proxy authentication",
         scripted({{PDM_STATE_RUNNING, 0, true}, {PDM_STATE_PAUSED_RETRYABLE, -8, true}}), 212, true},
        {"failed, unknown code", scripted({{PDM_STATE_FAILED, -999, false}}), 201, false},
        {"failed, disk full", scripted({{PDM_STATE_FAILED, -30, false}}), 208, false},
        {"not started", scripted({}, -1), 201, false},
        {"cancelled", scripted({{PDM_STATE_RUNNING, 0, true}, {PDM_STATE_IDLE, 0, true}}), 201, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        // A script with no steps gets a single idle step so the stub has a state to report. The
        // not-started case fails through its runResult of -1 instead.
        if (c.script->steps.empty()) c.script->steps = {{PDM_STATE_IDLE, 0, true}};
        rig.workflow.scripts = {c.script};
        // The download routine is entered with its own state set, as on a workflow pass.
        rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
        EXPECT_FALSE(rig.workflow.downloadApplicationXml());
        EXPECT_EQ(c.code, rig.session.exitCode.load());
        EXPECT_EQ(c.recoverable, rig.session.lastErrorRecoverable.load());
        // The path is assigned even when the download fails.
        EXPECT_EQ(rig.session.tempWorkFolder + "/applications.xml", rig.session.applicationXmlPath);
    }
}

// The previous exit code is set to network unavailable. The next download must first sleep at
// least 1000 ms on the workflow clock, then complete and move the workflow on to reading the XML.
TEST(WorkflowDownloadsTest, NetworkUnavailableRetryPausesASecondFirst) {
    Rig rig(true);
    rig.session.exitCode = JRX_ERROR_NETWORK_UNAVAILABLE;
    rig.workflow.scripts = {scripted({{PDM_STATE_COMPLETE, 0, true}})};
    // Reading the total before the call isolates the sleep made by this download from any sleep
    // made while the rig was set up.
    const int64_t before = rig.workflow.clock.totalSleptMs();
    EXPECT_TRUE(rig.workflow.downloadApplicationXml());
    EXPECT_GE(rig.workflow.clock.totalSleptMs() - before, 1000);
    EXPECT_EQ(WorkflowState::READ_APPLICATION_XML, rig.session.workflowState.load());
}

// Outside ESD mode, the service document is accepted only with exactly two applications, one of
// them Skyloom. Product-media mode refuses even that document. ESD mode expects a single
// application element naming Skyloom instead.
TEST(WorkflowDownloadsTest, ApplicationsXmlReading) {
    const std::string two = applicationsXml();
    struct Case {
        const char* name;
        std::string xml;
        int runMode;
        bool ok;
    };
    const std::string one = "<applications><application><name>DADAR</name></application></applications>";
    const std::string three =
        "<applications><application><name>DADAR</name></application>"
        "<application><name>Skyloom</name></application>"
        "<application><name>Other</name></application></applications>";
    const std::string noSkyloom =
        "<applications><application><name>DADAR</name></application>"
        "<application><name>Other</name></application></applications>";
    const std::vector<Case> cases = {
        {"two applications", two, JRXRunMode::LEGACY, true},
        {"one application", one, JRXRunMode::LEGACY, false},
        {"three applications", three, JRXRunMode::REPAIR, false},
        {"no Skyloom", noSkyloom, JRXRunMode::AUTO_UPDATE, false},
        {"not XML", "<applications>", JRXRunMode::LEGACY, false},
        {"product media", two, JRXRunMode::PRODUCT_MEDIA, false},
        {"media document", "<application><name>Skyloom</name><version>1</version></application>", JRXRunMode::ESD,
         true},
        {"media document of another application", "<application><name>DADAR</name></application>", JRXRunMode::ESD,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(true, c.runMode);
        // Each case writes its document into the rig's folder and parses it from there.
        const std::string path = rig.dir.write("applications.xml", c.xml);
        EXPECT_EQ(c.ok, rig.workflow.parseApplicationsXml(path));
    }

    // After a successful parse, one application element can be queried through appXml(), and
    // sldXml() returns another one as text. The parse also hands the country code in the document
    // to the telemetry reporter.
    Rig rig(true);
    ASSERT_TRUE(rig.workflow.parseApplicationsXml(rig.dir.write("applications.xml", two)));
    std::string value;
    ASSERT_TRUE(rig.workflow.appXml());
    EXPECT_TRUE(rig.workflow.appXml()->stringValueForXQuery("/application/cdn/secure", value));
    EXPECT_EQ("https://cdn.test", value);
    XMLParser sld;
    ASSERT_TRUE(sld.initWithXMLString(rig.workflow.sldXml()));
    EXPECT_TRUE(sld.stringValueForXQuery("/application/manifestUrl", value));
    EXPECT_EQ("https://prv.test/manifest", value);
    // Only the presence of the secure CDN entry in that second element is checked.
    EXPECT_TRUE(sld.stringValueForXQuery("/application/cdn/secure", value));
    EXPECT_EQ("NZ", EtsReporter::getInstance()->getCountryCode());
}

// The application XML named by a caller or by the desktop application is
// read by root through the one descriptor that was checked: whatever the
// path names by then (a link to a file only root may read, a second name of
// it, a FIFO) is refused, and nothing of that file is taken.
TEST(WorkflowDownloadsTest, NamedApplicationsXmlIsReadOnlyWhenItIsAPlainFileOfItsOwn) {
    Rig rig(true, JRXRunMode::AUTO_UPDATE);
    std::string secretText = applicationsXml();
    secretText.replace(secretText.find("5.1.0.3"), 7, "6.6.6.6");
    const std::string secret = rig.dir.write("secret.xml", secretText);
    const std::string named = rig.dir.path() + "/named.xml";
    // Each case plants a different kind of entry under the same name. Opening a FIFO for reading
    // blocks until a writer appears, so that case also requires a refusal that does not wait.
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool ok;
    } cases[] = {
        {"a plain file", [&] { rig.dir.write("named.xml", applicationsXml()); }, true},
        {"a link", [&] { ASSERT_EQ(0, symlink(secret.c_str(), named.c_str())); }, false},
        {"a second name", [&] { ASSERT_EQ(0, link(secret.c_str(), named.c_str())); }, false},
        {"a FIFO", [&] { ASSERT_EQ(0, mkfifo(named.c_str(), 0666)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Frees the name before each plant. The failure when nothing is there yet is ignored.
        unlink(named.c_str());
        c.plant();
        rig.session.applicationXmlPath = named;
        // Clearing sldXml first makes the next checks reflect only this parse.
        rig.workflow.sldXml().clear();
        EXPECT_EQ(c.ok, rig.workflow.parseApplicationsXml(named));
        // A refused file must leave sldXml empty, and an accepted one must fill it.
        EXPECT_EQ(c.ok, !rig.workflow.sldXml().empty());
        EXPECT_EQ(std::string::npos, rig.workflow.sldXml().find("6.6.6.6"));
    }
    // Leaves no link or FIFO behind in the rig folder.
    unlink(named.c_str());
}

// A document far larger than any applications XML is refused before it is
// parsed: a comment of 5 MiB from the service, under the default limit of
// 4 MiB, and a limit from the settings.
TEST(WorkflowDownloadsTest, ApplicationsXmlAboveTheLimitIsRefusedUnparsed) {
    // 5 << 20 is 5,242,880 bytes of comment, above the 4,194,304-byte default, placed in front of
    // an otherwise valid document.
    const std::string padded = "<!--" + std::string(5 << 20, 'c') + "-->" + applicationsXml();
    // Both the multi-application reader and the ESD single-document reader apply the limit.
    for (int runMode : {JRXRunMode::LEGACY, JRXRunMode::ESD}) {
        Rig rig(true, runMode);
        EXPECT_FALSE(rig.workflow.parseApplicationsXml(rig.dir.write("applications.xml", padded)));
    }
    Rig rig(true);
    const std::string path = rig.dir.write("applications.xml", applicationsXml());
    // A limit of 100 bytes refuses the ordinary document. Clearing the settings restores the
    // default, and the same file then parses.
    platform::Settings::useValues({{"applicationxml.max_bytes", "100"}});
    EXPECT_FALSE(rig.workflow.parseApplicationsXml(path));
    platform::Settings::useValues({});
    EXPECT_TRUE(rig.workflow.parseApplicationsXml(path));
}

// The download itself stops where the parse would refuse the document: the
// request carries the same bound.
TEST(WorkflowDownloadsTest, ApplicationsXmlDownloadIsBoundedAsItsParse) {
    // With no setting the bound is 4 << 20 = 4,194,304. The setting 1000 passes through unchanged,
    // and 0 becomes a bound of 1. The default row runs first, before this test installs any
    // setting.
    const struct {
        const char* setting;  // null: the default
        uint64_t bound;
    } rows[] = {{nullptr, uint64_t(4) << 20}, {"1000", 1000}, {"0", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "default");
        Rig rig(true);
        if (row.setting) platform::Settings::useValues({{"applicationxml.max_bytes", row.setting}});
        auto script = scripted({{PDM_STATE_COMPLETE, 0, true}});
        rig.workflow.scripts = {script};
        rig.session.workflowState = WorkflowState::DOWNLOAD_APPLICATION_XML;
        EXPECT_TRUE(rig.workflow.downloadApplicationXml());
        // Exactly one request means the bound comes from the single download the routine started.
        ASSERT_EQ(1u, script->requests.size());
        EXPECT_EQ(row.bound, script->requests[0].maxFileBytes);
    }
}

TEST(WorkflowDownloadsTest, InstalledDesktopVersionComesFromTheHsvPackage) {
    Rig rig(true);
    // The facade, which keeps the version, logs under the test's folder and
    // goes at the end with its log.
    platform::Settings::useValues(
        {{platform::CodeSigning::kTrustAnchorsKey, std::string(JRX_BINARY_DIR) + "/testing/ca/ca.pem"},
         {"users.home", rig.dir.path() + "/home"},
         {"folders.root", rig.dir.path() + "/root"}});
    // Its destructor runs at scope end, after the checks, so the facade singleton is destroyed
    // even when an expectation fails.
    struct FacadeEnd {
        ~FacadeEnd() { ApplicationFacade::destroyInstance(); }
    } facadeEnd;
    rig.workflow.installedPackages =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package_installation_info>"
        "<installed_package_element><packageid>id.SLD</packageid><name>SLD</name>"
        "<target_location>/Apps/SLD</target_location><version>9.9</version></installed_package_element>"
        "<installed_package_element><packageid>id.HSV</packageid><name>HSV</name>"
        "<target_location>/Apps/HSV</target_location><version>3.1.0.12</version></installed_package_element>"
        "</package_installation_info>";
    EXPECT_TRUE(rig.workflow.readSldVersions());
    EXPECT_EQ("3.1.0.12", ApplicationFacade::getInstance()->getInstalledSldVersion());

    // An unclosed root is not a well-formed document, so reading fails.
    rig.workflow.installedPackages = "<package_installation_info>";  // not a document
    EXPECT_FALSE(rig.workflow.readSldVersions());
}

// The choice of the install library.
class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.workflow.parseApplicationsXml(rig.dir.write("applications.xml", applicationsXml("2.0.0.0"))));
        installed = rig.workflow.folders[kSpecialFolderHearthset] + "/Core/TarvoDXL.dylib";
        work = rig.session.tempWorkFolder + "/DADAR";
        rig.session.workflowState = WorkflowState::DOWNLOAD_DXL;
    }
    // Reparses the service document with another offered version, which replaces the one from
    // SetUp.
    void offer(const std::string& version) {
        ASSERT_TRUE(rig.workflow.parseApplicationsXml(rig.dir.write("applications.xml", applicationsXml(version))));
    }
    // The deliver callback plays the package service. It puts the test library in a pkg folder
    // under the operation folder and writes `markers` .dxlx files there. With one marker the
    // routine picks pkg; with two it keeps the work folder itself.
    std::shared_ptr<DownloadScript> package(std::vector<DownloadStep> steps, int markers = 1) {
        auto script = scripted(std::move(steps));
        script->deliver = [markers](const PDMInitiatorInfo& info) {
            copyInto(testLibrary(), info.operationUrl + "/pkg/TarvoDXL.dylib");
            for (int i = 0; i < markers; ++i)
                std::ofstream(info.operationUrl + "/pkg/p" + std::to_string(i) + ".dxlx") << "x";
        };
        rig.workflow.scripts = {script};
        return script;
    }
    Rig rig{true};
    std::string installed;
    std::string work;
    // Receives the error that compareAndDownloadDXL writes through its reference.
    int code = 0;
};

// A library in the installer's parent folder is used as found: no version is read, nothing is
// copied and no download is created.
TEST_F(Selection, LibraryBesideTheInstallerWinsWithoutAnyCheck) {
    copyInto(testLibrary(), rig.workflow.folders[kSpecialFolderProgramParent] + "/TarvoDXL.dylib");
    EXPECT_TRUE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(rig.workflow.folders[kSpecialFolderProgramParent] + "/TarvoDXL.dylib", rig.workflow.dxl());
    EXPECT_EQ(WorkflowState::VALIDATE_DXL, rig.session.workflowState.load());
    EXPECT_EQ(0, rig.workflow.downloadsCreated.load());
}

// An installed version equal to the offer counts as not older, so it is copied into the work
// folder and nothing is downloaded.
TEST_F(Selection, InstalledCopyNotOlderIsCopied) {
    copyInto(testLibrary(), installed);  // version 2.0.0.0, as offered
    EXPECT_TRUE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(work + "/TarvoDXL.dylib", rig.workflow.dxl());
    EXPECT_TRUE(std::filesystem::exists(rig.workflow.dxl()));
    EXPECT_EQ(0, rig.workflow.downloadsCreated.load());
}

TEST_F(Selection, NewerOfferIsDownloadedIntoThePackageFolder) {
    copyInto(testLibrary(), installed);
    offer("2.0.0.1");
    package({{PDM_STATE_RUNNING, 0, true}, {PDM_STATE_COMPLETE, 0, true}});
    EXPECT_TRUE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(work + "/pkg/TarvoDXL.dylib", rig.workflow.dxl());
    EXPECT_EQ(WorkflowState::VALIDATE_DXL, rig.session.workflowState.load());
}

TEST_F(Selection, TwoPackageMarkersLeadToTheWorkFolder) {
    offer("3.0.0.0");
    package({{PDM_STATE_COMPLETE, 0, true}}, 2);
    EXPECT_TRUE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(work + "/TarvoDXL.dylib", rig.workflow.dxl());
}

// The download fails with -45, which comes back as 207. The installed copy is still copied, the
// state moves on to validation and the session exit code stays 0, yet the routine returns false.
TEST_F(Selection, FailedDownloadFallsBackOnTheInstalledCopy) {
    copyInto(testLibrary(), installed);
    offer("3.0.0.0");
    package({{PDM_STATE_FAILED, -45, false}});
    EXPECT_FALSE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(207, code);
    EXPECT_EQ(work + "/TarvoDXL.dylib", rig.workflow.dxl());
    EXPECT_TRUE(std::filesystem::exists(rig.workflow.dxl()));
    EXPECT_EQ(WorkflowState::VALIDATE_DXL, rig.session.workflowState.load());
    EXPECT_EQ(0, rig.session.exitCode.load());
}

// There is no installed copy to fall back on. code carries the mapped 212, while the session exit
// code gets 201 from the reported download error.
TEST_F(Selection, FailedDownloadWithoutInstalledCopyReports201) {
    offer("3.0.0.0");
    package({{PDM_STATE_PAUSED_RETRYABLE, -8, true}});
    EXPECT_FALSE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(212, code);
    EXPECT_EQ(201, rig.session.exitCode.load());
}

// With run() returning -1, no polling happens and the session gets 201.
TEST_F(Selection, DownloadThatCannotStartReports201) {
    offer("3.0.0.0");
    auto script = package({{PDM_STATE_IDLE, 0, true}});
    script->runResult = -1;
    EXPECT_FALSE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(201, rig.session.exitCode.load());
}

// In update mode a paused download keeps polling while the decision is Pending. A second thread
// plays the desktop application: once the clock has slept 500 ms, it sets proxy credentials and
// Continue. The routine then passes the credentials on exactly once and resumes.
TEST_F(Selection, UpdateModeWaitsForTheDesktopApplicationThenResumesWithNewCredentials) {
    FakeBridge bridge(&rig.session);
    rig.session.runMode = JRXRunMode::AUTO_UPDATE;
    offer("3.0.0.0");
    // Paused until resumed, then complete.
    auto script = package({{PDM_STATE_PAUSED_RETRYABLE, -8, true}});
    rig.session.userDecision = UserDecision::Pending;
    script->afterResume = {{PDM_STATE_RUNNING, 0, true}, {PDM_STATE_COMPLETE, 0, true}};
    // The desktop application answers after a while.
    std::thread peer([&] {
        waitFor([&] { return rig.workflow.clock.totalSleptMs() >= 500; });
        rig.session.proxyUserName.set("peeruser");
        rig.session.proxyPassword.set("peerpass");
        rig.session.userDecision = UserDecision::Continue;
    });
    EXPECT_TRUE(rig.workflow.compareAndDownloadDXL(code));
    peer.join();
    // Reads the script's records under its mutex.
    std::lock_guard<std::mutex> lock(script->mutex);
    EXPECT_EQ(1, script->resumes);
    ASSERT_EQ(1u, script->preferencesGiven.size());
    EXPECT_EQ("peeruser", script->preferencesGiven[0].proxyUserName);
    EXPECT_EQ("peerpass", script->preferencesGiven[0].proxyPassword);
    // Taking the decision resets it to None, which also keeps a second poll from resuming again.
    EXPECT_EQ(UserDecision::None, rig.session.userDecision.load());
}

// Quit is already chosen when the download pauses, so the routine cancels once and sets TERMINATE.
TEST_F(Selection, UpdateModeCancelFromTheDesktopApplicationTerminates) {
    FakeBridge bridge(&rig.session);
    rig.session.runMode = JRXRunMode::AUTO_UPDATE;
    offer("3.0.0.0");
    auto script = package({{PDM_STATE_PAUSED_RETRYABLE, -50, true}});
    rig.session.userDecision = UserDecision::Quit;
    EXPECT_FALSE(rig.workflow.compareAndDownloadDXL(code));
    EXPECT_EQ(1, script->cancels);
    EXPECT_EQ(WorkflowState::TERMINATE, rig.session.workflowState.load());
}

}  // namespace
