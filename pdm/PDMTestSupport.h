// Test support for the package download manager's tests: a fixture server,
// a fresh folder per test, an intercept that copies what it is told (as the
// core's does), a logger that records its lines, and a poll that waits for
// a download to stop. Include from a *_test.cpp only.
#pragma once

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/EngineTestSupport.h"
#include "pdm/IPdmIntercept.h"
#include "pdm/PDMHandle.h"
#include "pdm/PDMLog.h"
#include "pdm/PDMProgress.h"
#include "pdm/PDMStatus.h"
#include "platform/CodeSigning.h"
#include "platform/Settings.h"
#include "util/Logger.h"

namespace pdm_test {

using namespace tarvo::PackageDownloadManager;

// Copies every notification, like the core's implementation: no call back
// into the handle.
class CopyingIntercept : public IPdmIntercept {
public:
    int notify(const int* kind, void* payload, int size) override {
        std::lock_guard<std::mutex> g(mutex);
        sizes.push_back(size);
        if (*kind == PDM_NOTIFY_PROGRESS)
            progress.push_back(*static_cast<PDMProgress*>(payload));
        else if (*kind == PDM_NOTIFY_STATUS)
            statuses.push_back(*static_cast<PDMStatus*>(payload));
        return 0;
    }
    std::vector<int> percents() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<int> out;
        for (const PDMProgress& p : progress) out.push_back(p.percent);
        return out;
    }
    std::vector<PDMStatus> statusList() {
        std::lock_guard<std::mutex> g(mutex);
        return statuses;
    }
    std::mutex mutex;
    std::vector<int> sizes;
    std::vector<PDMProgress> progress;
    std::vector<PDMStatus> statuses;
};

// Records every line handed to it.
class RecordingLogger : public quil::Logger {
public:
    RecordingLogger() : quil::Logger("pdm-test") {}
    void vlog(int level, const char* extra1, const char*, const char* format, va_list args) override {
        char buffer[2048];
        vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(std::to_string(level) + " " + (extra1 ? extra1 : "") + " " + buffer);
    }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex);
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

inline bool isStopped(int bits) {
    return bits == PDM_STATE_PAUSED_RETRYABLE || bits == PDM_STATE_FAILED || bits == PDM_STATE_COMPLETE;
}

// Polls every 20 ms until the state is 2, 4 or 32 (or `ms` pass, which only
// a download that never stops uses up); the last progress record.
inline PDMProgress waitStopped(PDMHandle& handle, int ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PDMProgress progress;
    for (;;) {
        handle.getProgress(&progress);
        if (isStopped(progress.stateBits) || std::chrono::steady_clock::now() > until) return progress;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Base fixture: a fixture server, the test CA trusted for TLS and signatures,
// a fresh folder, a recording logger set in PDMLogger.
class PDMTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine_test::homeEnvironment();
        static std::string home = engine_test::makeTempFolder("pdm-home");
        platform::Settings::useValues(
            {{"tls.ca_file", jrxtest::FixtureServer::caFile()},
             {"users.home", home},
             {platform::CodeSigning::kTrustAnchorsKey, std::string(JRX_BINARY_DIR) + "/testing/ca/ca.pem"}});
    }
    void SetUp() override {
        ASSERT_TRUE(server.start());
        folder = engine_test::makeTempFolder("pdm");
        ASSERT_FALSE(folder.empty());
        PDMLogger::instance()->set(&logger, "PDM");
    }
    void TearDown() override {
        PDMLogger::instance()->set(nullptr, "");
        engine_test::removeTree(folder);
    }
    PDMInitiatorInfo singleFile(const std::string& path, const std::string& name = "") {
        PDMInitiatorInfo info;
        info.initiatorType = PDM_INITIATOR_SINGLE_FILE;
        info.initiatorUrl = server.url(path);
        info.operationUrl = folder + "/out";
        info.fileName = name;
        info.validateSignature = false;
        info.intercept = &intercept;
        info.preferences.singleStreamDownload = true;
        return info;
    }

    jrxtest::FixtureServer server;
    engine_test::QuickWaitClock clock;
    CopyingIntercept intercept;
    RecordingLogger logger;
    std::string folder;
};

}  // namespace pdm_test
