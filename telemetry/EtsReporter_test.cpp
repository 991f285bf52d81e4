// ctest-labels: unit concurrency
#include "telemetry/EtsReporter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/session/JRXSessionProxy.h"
#include "core/support/WorkflowIdentifiers.h"
#include "platform/Settings.h"
#include "telemetry/EventTrackingClient.h"
#include "testing/support/TempFolder.h"
#include "util/FileUtils.h"
#include "util/StringUtils.h"

namespace {

// Records what the reporter asks of the event-tracking client.
class RecordingClient : public EventTrackingClient {
public:
    // One created event as the recording client saw it: its identifiers, its parameters in the
    // order kept, and whether, how and with which key it was sent.
    struct Event {
        std::string code, subCode, userGuid;
        std::vector<std::pair<std::string, std::string>> params;
        bool sent = false;
        int mode = 0;
        std::string key;
    };

    // Records only the environment, so tests can check that the reporter passes 7.
    int initialize(quil::Logger*, int environment, const char*, const char*) override {
        environment_ = environment;
        return 0;
    }
    int setProxyCredentials(const char* user, const char* password) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stores user and password joined by a slash; for example, "bob" and "pw" give "bob/pw".
        proxy = std::string(user) + "/" + password;
        return 0;
    }
    int registerClientAppDescriptor(std::string& outKey, const char* name, const char* version,
                                    const char* prefix) override {
        // Builds "prefix.name.version", which for the reporter's constants is
        // "sldc.sldc_client.4.2.0.211". It hands back the fixed key "key-1" that sent events must
        // then carry.
        descriptor = std::string(prefix) + "." + name + "." + version;
        outKey = "key-1";
        return 0;
    }
    int createEvent(char** outGuid, const char* code, const char* subCode, const char* userGuid, const char*,
                    const char*, const char*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each guid lives in its own heap string, so the pointer handed out stays valid while
        // buffers_ grows. buffers_ and events share indexes, the nth guid being "guid-n".
        buffers_.emplace_back(new std::string("guid-" + std::to_string(buffers_.size())));
        events.emplace_back();
        events.back().code = code;
        events.back().subCode = subCode;
        // A null user guid is stored as empty.
        events.back().userGuid = userGuid ? userGuid : "";
        *outGuid = &(*buffers_.back())[0];
        return 0;
    }
    int addProperty(const char* guid, const char* name, const char* value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Event* e = find(guid);
        // Returns -7 for a guid that is unknown or already sent, so properties added after
        // sendEvent are not recorded.
        if (!e || e->sent) return -7;
        // As the event keeps them: a name set again moves to the end.
        for (auto it = e->params.begin(); it != e->params.end(); ++it) {
            if (it->first == name) {
                e->params.erase(it);
                break;
            }
        }
        e->params.emplace_back(name, value);
        return 0;
    }
    // Marks the event sent and records its mode and key. The tests read mode 1 as synchronous and
    // 2 as asynchronous. Sending again overwrites both.
    int sendEvent(const char* key, const char* guid, int mode) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Event* e = find(guid);
        if (!e) return -7;
        e->sent = true;
        e->mode = mode;
        e->key = key;
        return 0;
    }
    int shutdown() override {
        // Counted atomically so tests can check how many times reporters shut the client down.
        ++shutdowns;
        return 0;
    }

    // The names of the parameters of event `i`, in order.
    std::vector<std::string> names(size_t i) const {
        std::vector<std::string> out;
        for (const auto& p : events.at(i).params) out.push_back(p.first);
        return out;
    }
    std::string value(size_t i, const std::string& name) const {
        // Returns "<absent>" when event i lacks the parameter, which tells an absent parameter
        // from one whose value is empty.
        for (const auto& p : events.at(i).params)
            if (p.first == name) return p.second;
        return "<absent>";
    }

    // Forgets the events (their buffers too).
    void reset() {
        // Buffers are cleared with the events, so guids handed out earlier no longer match
        // anything.
        std::lock_guard<std::mutex> lock(mutex_);
        events.clear();
        buffers_.clear();
    }

    std::vector<Event> events;
    std::string descriptor, proxy;
    int environment_ = -1;
    std::atomic<int> shutdowns{0};

private:
    // Matches by pointer, not text: only the exact pointer createEvent returned finds its event.
    Event* find(const char* guid) {
        for (size_t i = 0; i < buffers_.size(); ++i)
            if (buffers_[i]->c_str() == guid) return &events[i];
        return nullptr;
    }
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::string>> buffers_;
};

// Each test gets a temporary home, settings pointing into it, and the recording client installed
// before any reporter exists.
class EtsReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = testsupport::TempFolder::make("jrx-ets", "/tmp");
        ASSERT_FALSE(home_.empty());
        // system.version is the value the tests expect back as OSVersion, for example "10.9.5".
        platform::Settings::useValues(
            {{"users.home", home_}, {"folders.root", home_ + "/root"}, {"system.version", "10.9.5"}});
        // Must come before the first getInstance so the reporter's constructor picks up the
        // recording client.
        EtsReporter::useClient(&client);
        session.userGuid = "user-guid";
        session.workflowId = "{WORKFLOW}";
        session.jrxInstallerWorkflowID = "{INSTALLER}";
    }
    void TearDown() override {
        // The reporter is destroyed while the client member still exists, since its destructor
        // calls shutdown on that client. The next test then starts with a fresh reporter.
        EtsReporter::destroyInstance();
        EtsReporter::useClient(nullptr);
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(home_);
    }
    void parse(std::vector<std::string> args) {
        // Prepends a program name. The argv pointers refer into args, which lives until parse
        // returns.
        args.insert(args.begin(), "jrx");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        session.commandLine.parse(static_cast<int>(argv.size()), argv.data());
    }
    // The desktop application's library database, its folder made.
    std::string dxlDbPath() {
        std::string path;
        // Folder 30 is the one decideInstallMode searches for dxl.db. It is created here so the
        // file can be written.
        EXPECT_TRUE(FileUtils::getSpecialFolderPath(30, path));
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        FileUtils::appendPathComponent(path, "dxl.db");
        return path;
    }
    // The parameters every event carries, from SLDC_Install_Mode to
    // jrxInstallerWorkflowID, for a fresh install.
    std::vector<std::pair<std::string, std::string>> standard(const std::string& mode = "Fresh") {
        // Expects the nine parameters every event carries, from SLDC_Install_Mode to
        // jrxInstallerWorkflowID. It assumes versions "1.0" and "2.0" were set and the fixture's
        // workflow identifiers kept. Bitness comes from the same call the reporter makes.
        std::string bits;
        int b = 0;
        utilGetCPUBitness(b);
        bits = std::to_string(b);
        return {{"SLDC_Install_Mode", mode},
                {"SLDC_JRX_Version", "4.2.0.211"},
                {"SLDC_Version_Downloading", "2.0"},
                {"SLDC_Version_On_Machine", "1.0"},
                {"OSBit", bits},
                {"SLDC_OSBitness", bits},
                {"jrxSessionID", getSessionGuid()},
                {"jrxWorkflowID", "{WORKFLOW}"},
                {"jrxInstallerWorkflowID", "{INSTALLER}"}};
    }

    RecordingClient client;
    JRXSessionProxy session;
    std::string home_;
};

TEST_F(EtsReporterTest, RegistersAndGivesStatusNamesAndWorkflowIdentifiers) {
    EtsReporter* reporter = EtsReporter::getInstance();
    ASSERT_EQ(reporter, EtsReporter::getInstance());
    // Construction has already run against the recording client: environment 7 and the descriptor
    // built from the three constants.
    EXPECT_EQ(client.environment_, 7);
    EXPECT_EQ(client.descriptor, "sldc.sldc_client.4.2.0.211");
    // Fifty-four status names and eighteen engine names, as many as the reporter's tables list.
    EXPECT_EQ(reporter->dxlStatusNames.size(), 54u);
    EXPECT_EQ(reporter->engineErrorNames.size(), 18u);
    struct Case {
        int code;
        const char* name;
    } cases[] = {{0, "DXL_STATUS_SUCCESS"},
                 {22, "DXL_STATUS_CASE_SENSITIVE_VOLUME"},
                 {215, "DXL_STATUS_DOWNLOAD_CANCELED"},
                 {205, "DXL_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR"},
                 {999, ""}};
    // The code 999 is not in the table, so its name comes back empty.
    for (const Case& c : cases) EXPECT_EQ(reporter->dxlStatusName(c.code), c.name) << c.code;
    EXPECT_EQ(reporter->engineErrorName(-50), "ERROR_NETWORK_UNAVAILABLE");
    EXPECT_EQ(reporter->engineErrorName(1), "");

    // Kind 1 gives the same identifier on repeated calls, and kind 2 gives a different one.
    const std::string jrx = EtsReporter::getWorkflowId(nullptr, 1);
    EXPECT_EQ(jrx.size(), 38u);
    EXPECT_EQ(EtsReporter::getWorkflowId(nullptr, 1), jrx);
    EXPECT_NE(EtsReporter::getWorkflowId(nullptr, 2), jrx);

    reporter->setProxyCredentials("bob", "pw");
    EXPECT_EQ(client.proxy, "bob/pw");
    // Destroying shuts the client down once. The second destroy finds no instance and adds no
    // shutdown.
    EtsReporter::destroyInstance();
    EXPECT_EQ(client.shutdowns.load(), 1);
    EtsReporter::destroyInstance();  // nothing left: no effect
    EXPECT_EQ(client.shutdowns.load(), 1);
}

// The download fatal error of a cancelled download, with every optional
// parameter present: the full list in its order, posted at once.
TEST_F(EtsReporterTest, DownloadFatalErrorCarriesEveryParameterInOrder) {
    // Enables every optional parameter: a SAP code, edtWorkFlow, a close reason, a finished helper
    // handshake, a country, versions and a record.
    ASSERT_TRUE(session.productInfo.initialize("<product_info><SAPCode>SLDC</SAPCode></product_info>", false));
    parse({"--edtWorkFlow=1"});
    session.closeReason = "CloseFromTaskbar";
    session.helperConnected = true;
    EtsReporter* reporter = EtsReporter::getInstance();
    reporter->setCountryCode("NZ");
    reporter->setSldcVersions("1.0", "2.0");
    // The start event opens the gate; without it the fatal error would not be sent at all.
    reporter->sendDownloadStartEvent(&session);
    EtsDownloadDetails details;
    details.downloadedPercent = 42.9f;
    details.downloadRate = 1.5f;
    details.upgradeButtonClickTime = 17;
    details.downloadErrorDetail = "socket closed";
    // cancelled true picks the synchronous send. DXL_STATUS_ERROR is not the success name, so it
    // goes out as Error_SubCode.
    reporter->sendDownloadFatalErrorEvent(&session, "DXL_STATUS_DOWNLOAD_CANCELED", "DXL_STATUS_ERROR", true, &details);

    ASSERT_EQ(client.events.size(), 2u);
    const RecordingClient::Event& e = client.events[1];
    EXPECT_EQ(e.code, "SLDC_BOOTSTRAP_DL_FATAL_ERROR");
    EXPECT_EQ(e.subCode, "NULL_SUB_CODE");
    EXPECT_EQ(e.userGuid, "user-guid");
    EXPECT_EQ(e.mode, 1);  // cancelled: posted on the caller's thread
    EXPECT_EQ(e.key, "key-1");
    // No SLDC_Install_JRXMode appears: with no update sign, the mode is Fresh.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Product_ID", "SLDC"}, {"OS", "mac"}, {"edtWorkflow", "true"}, {"countryCode", "NZ"}};
    for (const auto& p : standard()) expected.push_back(p);
    // 42.9 percent truncates to 42, and 1.5 times 8 gives a rate of 12.
    const std::vector<std::pair<std::string, std::string>> tail = {{"SLDC_DL_Complete_BefCancel", "42"},
                                                                   {"SLDC_Install_Upgrade_BtnClickTime", "17"},
                                                                   {"QUIL_DownloadRate", "12"},
                                                                   {"Error_Subcode_Download_Detail", "socket closed"},
                                                                   {"User_Action", "CloseFromTaskbar"},
                                                                   {"Error_Code", "DXL_STATUS_DOWNLOAD_CANCELED"},
                                                                   {"Error_SubCode", "DXL_STATUS_ERROR"},
                                                                   {"SLDC_ELEVATION_TIME", "0"},
                                                                   {"SLDC_ELEVATION_ACTION", "YES"},
                                                                   {"SLDC_TypeCancel", "TRUE"},
                                                                   {"OSVersion", "10.9.5"}};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(e.params, expected);

    // The start event: asynchronous, the common parameters only.
    EXPECT_EQ(client.events[0].mode, 2);
    EXPECT_EQ(client.value(0, "SLDC_DL_Complete_BefCancel"), "<absent>");
    EXPECT_EQ(client.value(0, "OSVersion"), "10.9.5");
}

TEST_F(EtsReporterTest, GatesDecideWhatIsSent) {
    EtsReporter* reporter = EtsReporter::getInstance();
    // Nothing before the starts.
    reporter->sendDownloadRetryEvent(&session, "E");
    reporter->sendDownloadEndEvent(&session, nullptr);
    reporter->sendDownloadFatalErrorEvent(&session, "E", "", false, nullptr);
    reporter->sendInstallEndEvent(&session);
    reporter->sendInstallFatalErrorEvent(&session, "E");
    EXPECT_TRUE(client.events.empty());
    // Ungated events go out at once.
    reporter->sendAdminPrivilegesSuccessEvent(&session);
    reporter->sendAdminPrivilegesFailureEvent(&session);
    reporter->sendDXLDownloadErrorEvent(&session, "DXL_STATUS_DOWNLOAD_ERROR");
    ASSERT_EQ(client.events.size(), 3u);
    EXPECT_EQ(client.value(0, "SLDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE"), "Success");
    EXPECT_EQ(client.value(1, "SLDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE"), "Failure");
    EXPECT_EQ(client.events[2].code, "SLDC_BOOTSTRAP_DXL_DL_ERROR");
    EXPECT_EQ(client.value(2, "Error_Code"), "DXL_STATUS_DOWNLOAD_ERROR");
    // The DXL error passes "Failure" as admin value, but the action parameter belongs to the
    // admin-privileges event only.
    EXPECT_EQ(client.value(2, "SLDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE"), "<absent>");

    reporter->sendDownloadStartEvent(&session);
    reporter->sendDownloadRetryEvent(&session, "ERROR_UNKNOWN");
    // The success name as sub code is dropped. With no record, the download figures are left out
    // too.
    reporter->sendDownloadFatalErrorEvent(&session, "E", "DXL_STATUS_SUCCESS", false, nullptr);
    reporter->sendInstallStartEvent(&session);
    reporter->sendDownloadRetryEvent(&session, "ERROR_UNKNOWN");  // after the install start: not sent
    reporter->sendInstallEndEvent(&session);
    std::vector<std::string> codes;
    for (const auto& e : client.events) codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"SLDC_BOOTSTRAP_ADMINPRIVELEGES", "SLDC_BOOTSTRAP_ADMINPRIVELEGES",
                                               "SLDC_BOOTSTRAP_DXL_DL_ERROR", "SLDC_BOOTSTRAP_DL_START",
                                               "SLDC_BOOTSTRAP_DL_RETRY", "SLDC_BOOTSTRAP_DL_FATAL_ERROR",
                                               "SLDC_BOOTSTRAP_INSTALL_START", "SLDC_BOOTSTRAP_INSTALL_END"}));
    // No record: none of its parameters; the success name is no sub code;
    // not cancelled; before the helper's handshake.
    EXPECT_EQ(client.value(5, "SLDC_DL_Complete_BefCancel"), "<absent>");
    EXPECT_EQ(client.value(5, "Error_SubCode"), "<absent>");
    EXPECT_EQ(client.value(5, "User_Action"), "<absent>");
    EXPECT_EQ(client.value(5, "SLDC_TypeCancel"), "FALSE");
    EXPECT_EQ(client.value(5, "SLDC_ELEVATION_ACTION"), "PRE_ELEVATION");
    // Not cancelled, so the send is asynchronous.
    EXPECT_EQ(client.events[5].mode, 2);
    // A sender without a session sends nothing.
    reporter->sendAdminPrivilegesSuccessEvent(nullptr);
    // Still eight events: no session means no event.
    EXPECT_EQ(client.events.size(), 8u);
}

TEST_F(EtsReporterTest, InstallEventsCodesAndInstallResultParameters) {
    // The empty LockedFilesWithProcesses param is what triggers the marker parameter.
    const char* result =
        "<install_result><ets_params>"
        "<param name=\"A\">1</param><param name=\"LockedFilesWithProcesses\"></param><param name=\"B\">2</param>"
        "</ets_params></install_result>";
    EtsReporter* reporter = EtsReporter::getInstance();
    reporter->setInstallResultXml(result);
    // The install start opens the gate for the fatal error. The start itself gets no
    // install-result parameters.
    reporter->sendInstallStartEvent(&session);
    reporter->sendInstallFatalErrorEvent(&session, "DXL_STATUS_ERROR");
    ASSERT_EQ(client.events.size(), 2u);
    std::vector<std::string> names = client.names(1);
    // The install result's parameters come after the standard ones, then the
    // error code and the system version.
    std::vector<std::string> last(names.end() - 7, names.end());
    EXPECT_EQ(last, (std::vector<std::string>{"jrxInstallerWorkflowID", "A", "LockedFilesWithProcesses",
                                              "LockedFilesWithProcesses_EMPTY_LIST", "B", "Error_Code", "OSVersion"}));
    EXPECT_EQ(client.value(1, "LockedFilesWithProcesses"), "");
    EXPECT_EQ(client.value(1, "LockedFilesWithProcesses_EMPTY_LIST"), "PARSING_FAILURE");
    // Not parsable: the parameters are left out.
    reporter->setInstallResultXml("<install_result>");
    // The gate is still open from the earlier start. The unterminated XML fails to parse, so A is
    // absent.
    reporter->sendInstallEndEvent(&session);
    EXPECT_EQ(client.value(2, "A"), "<absent>");

    // The other codes, and no install-result parameters with them.
    reporter->setInstallResultXml(result);
    // Switches all three install senders to the PRV_QUIL codes; the install gate is already open
    // from before.
    reporter->useQuilEventCodes = true;
    reporter->sendInstallStartEvent(&session);
    reporter->sendInstallEndEvent(&session);
    reporter->sendInstallFatalErrorEvent(&session, "DXL_STATUS_ERROR");
    ASSERT_EQ(client.events.size(), 6u);
    EXPECT_EQ(client.events[3].code, "PRV_QUIL_BOOTSTRAPPER_START");
    EXPECT_EQ(client.events[4].code, "PRV_QUIL_BOOTSTRAPPER_FINISH");
    EXPECT_EQ(client.events[5].code, "PRV_QUIL_BOOTSTRAPPER_ERROR");
    // The result XML is set again, but the PRV_QUIL codes do not match the SLDC install codes, so
    // none of it is attached.
    EXPECT_EQ(client.value(4, "A"), "<absent>");
    EXPECT_EQ(client.value(5, "A"), "<absent>");
    EXPECT_EQ(client.value(5, "Error_Code"), "DXL_STATUS_ERROR");
}

TEST_F(EtsReporterTest, RepairRunCarriesOneJrxModeAfterOs) {
    session.repair = true;
    // The dxl.db file makes the mode Self-Update. Without sldcUpdated, that adds the "true" mark
    // before the repair value replaces it.
    ASSERT_TRUE(testsupport::writeFile(dxlDbPath(), "db"));  // a self-update as well
    EtsReporter::getInstance()->sendAdminPrivilegesSuccessEvent(&session);
    std::vector<std::string> names = client.names(0);
    ASSERT_GE(names.size(), 3u);
    // No SAP code, so OS comes first. The recording client moves a re-added name to the end, and
    // nothing came between, so one entry stays right after OS with the later value.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"OS", "SLDC_Install_JRXMode", "edtWorkflow"}));
    EXPECT_EQ(client.value(0, "SLDC_Install_JRXMode"), "repair");
    EXPECT_EQ(client.value(0, "SLDC_Install_Mode"), "Self-Update");
}

TEST_F(EtsReporterTest, InstallModeIsDecidedOnceByTheFirstEvent) {
    // runMode3 stands for the AUTO_UPDATE run mode. The mark "true" is expected only for
    // Self-Update without sldcUpdated.
    struct Case {
        const char* name;
        bool dxlDb, sldcUpdated, autoUpdate, runMode3;
        const char* mode;
        const char* jrxMode;
    } cases[] = {
        {"fresh", false, false, false, false, "Fresh", "<absent>"},
        {"dxlDb", true, false, false, false, "Self-Update", "true"},
        {"dxlDbAuto", true, false, true, false, "Auto-Update", "<absent>"},
        {"updatedOption", false, true, false, false, "Self-Update", "<absent>"},
        {"runMode3WithAdminValue", false, false, false, true, "Self-Update", "true"},
    };
    // Each case destroys the reporter so the mode is decided anew. The admin event comes first, so
    // its "Success" value takes part in the decision.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EtsReporter::destroyInstance();
        client.reset();
        JRXSessionProxy s;
        if (c.sldcUpdated) {
            std::string a0 = "jrx", a1 = "--sldcUpdated=1";
            char* argv[] = {&a0[0], &a1[0]};
            s.commandLine.parse(2, argv);
        }
        s.autoUpdate = c.autoUpdate;
        if (c.runMode3) s.runMode = JRXRunMode::AUTO_UPDATE;
        // The file is removed every round so that only the dxlDb cases see it.
        testsupport::TempFolder::remove(dxlDbPath());
        if (c.dxlDb) {
            ASSERT_TRUE(testsupport::writeFile(dxlDbPath(), "db"));
        }
        EtsReporter::getInstance()->sendAdminPrivilegesSuccessEvent(&s);
        EtsReporter::getInstance()->sendInstallStartEvent(&s);
        ASSERT_EQ(client.events.size(), 2u);
        // The second event gets the mode and mark cached by the first.
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(client.value(i, "SLDC_Install_Mode"), c.mode);
            EXPECT_EQ(client.value(i, "SLDC_Install_JRXMode"), c.jrxMode);
        }
    }
    // The library's database appearing later changes nothing.
    EtsReporter::destroyInstance();
    client.reset();
    testsupport::TempFolder::remove(dxlDbPath());
    // Decides Fresh while the database does not exist.
    EtsReporter::getInstance()->sendInstallStartEvent(&session);
    ASSERT_TRUE(testsupport::writeFile(dxlDbPath(), "db"));
    EtsReporter::getInstance()->sendInstallEndEvent(&session);
    // The cached Fresh holds even though dxl.db now exists.
    EXPECT_EQ(client.value(1, "SLDC_Install_Mode"), "Fresh");
    // Identifiers from the files when the session has none.
    session.workflowId.clear();
    session.jrxInstallerWorkflowID.clear();
    EtsReporter::getInstance()->sendInstallEndEvent(&session);
    // These are the same file-based identifiers the reporter falls back to when the session's are
    // empty.
    EXPECT_EQ(client.value(2, "jrxWorkflowID"), EtsReporter::getWorkflowId(nullptr, 1));
    EXPECT_EQ(client.value(2, "jrxInstallerWorkflowID"), EtsReporter::getWorkflowId(nullptr, 2));
}

// The workflow, install and IPC threads call the reporter at once: one
// reporter, and the first-event decisions made once.
TEST_F(EtsReporterTest, ThreadsCallingAtOnceShareOneReporter) {
    // Twenty rounds, each with a new reporter, give the first-use race many chances to show.
    for (int round = 0; round < 20; ++round) {
        EtsReporter::destroyInstance();
        const int kThreads = 6;
        std::atomic<int> ready{0};
        std::vector<EtsReporter*> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Every thread waits at this spin barrier until all six have started, so their
                // getInstance calls overlap.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                seen[i] = EtsReporter::getInstance();
                // Each thread writes its own country code. Whichever write lands last, the stored
                // code starts with "C".
                seen[i]->setCountryCode("C" + std::to_string(i));
                seen[i]->sendDownloadStartEvent(&session);
                seen[i]->setProxyCredentials("u", "p");
            });
        }
        for (std::thread& t : threads) t.join();
        EtsReporter* shared = EtsReporter::getInstance();
        for (int i = 0; i < kThreads; ++i) ASSERT_EQ(seen[i], shared) << "round " << round << " thread " << i;
        EXPECT_EQ(shared->getCountryCode().compare(0, 1, "C"), 0);
    }
}

}  // namespace
