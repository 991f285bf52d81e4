// ctest-labels: unit concurrency
#include "telemetry/EtsReporter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace {

class EtsReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = testsupport::TempFolder::make("jrx-ets", "/tmp");
        ASSERT_FALSE(home_.empty());
        platform::Settings::useValues({{"users.home", home_}, {"folders.root", home_ + "/root"}});
    }
    void TearDown() override {
        EtsReporter::destroyInstance();
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(home_);
    }
    std::string home_;
};

TEST_F(EtsReporterTest, GivesStatusNamesAndWorkflowIdentifiers) {
    EtsReporter* reporter = EtsReporter::getInstance();
    ASSERT_EQ(reporter, EtsReporter::getInstance());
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
    for (const Case& c : cases) EXPECT_EQ(reporter->dxlStatusName(c.code), c.name) << c.code;
    EXPECT_EQ(reporter->engineErrorName(-50), "ERROR_NETWORK_UNAVAILABLE");
    EXPECT_EQ(reporter->engineErrorName(1), "");

    const std::string jrx = EtsReporter::getWorkflowId(nullptr, 1);
    EXPECT_EQ(jrx.size(), 38u);
    EXPECT_EQ(EtsReporter::getWorkflowId(nullptr, 1), jrx);
    EXPECT_NE(EtsReporter::getWorkflowId(nullptr, 2), jrx);
}

TEST_F(EtsReporterTest, SendersAnswerTrueAndFieldsAreKept) {
    EtsReporter* reporter = EtsReporter::getInstance();
    EXPECT_TRUE(reporter->sendDownloadStartEvent(nullptr));
    EXPECT_TRUE(reporter->sendDownloadRetryEvent(nullptr, "ERROR_UNKNOWN"));
    EXPECT_TRUE(reporter->sendDownloadEndEvent(nullptr, nullptr));
    EXPECT_TRUE(reporter->sendDownloadFatalErrorEvent(nullptr, "a", "b", true, nullptr));
    EXPECT_TRUE(reporter->sendInstallStartEvent(nullptr));
    EXPECT_TRUE(reporter->sendInstallEndEvent(nullptr));
    EXPECT_TRUE(reporter->sendInstallFatalErrorEvent(nullptr, "DXL_STATUS_ERROR"));
    EXPECT_TRUE(reporter->sendAdminPrivilegesSuccessEvent(nullptr));
    EXPECT_TRUE(reporter->sendAdminPrivilegesFailureEvent(nullptr));
    EXPECT_TRUE(reporter->sendDXLDownloadErrorEvent(nullptr, "x"));
    reporter->setProxyCredentials("u", "p");
    reporter->setSldcVersions("1.0", "2.0");
    reporter->setCountryCode("US");
    reporter->setInstallResultXml("<install_result/>");
    reporter->useQuilEventCodes = true;
    EXPECT_EQ(reporter->getCountryCode(), "US");
    EXPECT_EQ(reporter->getInstallResultXml(), "<install_result/>");
    EtsReporter::destroyInstance();
    EtsReporter::destroyInstance();  // nothing left: no effect
    EXPECT_FALSE(EtsReporter::getInstance()->useQuilEventCodes);
}

// The IPC reader and the workflow may both be first to ask for the reporter:
// they must get one and the same, or what one sets is lost with the other.
TEST_F(EtsReporterTest, ThreadsAskingAtOnceShareOneReporter) {
    for (int round = 0; round < 20; ++round) {
        EtsReporter::destroyInstance();
        const int kThreads = 8;
        std::atomic<int> ready{0};
        std::vector<EtsReporter*> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                seen[i] = EtsReporter::getInstance();
                seen[i]->setCountryCode("C" + std::to_string(i));
            });
        }
        for (std::thread& t : threads) t.join();
        EtsReporter* shared = EtsReporter::getInstance();
        for (int i = 0; i < kThreads; ++i) ASSERT_EQ(seen[i], shared) << "round " << round << " thread " << i;
        EXPECT_EQ(shared->getCountryCode().compare(0, 1, "C"), 0);
    }
}

}  // namespace
