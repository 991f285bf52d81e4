// Test support for the download engine's end-to-end tests: a fixture
// server, a per-test target folder, an intercept that records events, a
// clock whose long waits pass quickly, and a driver that runs one download
// through the flat interface. Include from a *_test.cpp only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/DLEFileDownloader.h"
#include "download/EngineTestHome.h"
#include "download/FileDownloadManager.h"
#include "download/HttpCookieStorage.h"
#include "platform/Settings.h"
#include "testing/fixture-server/FixtureServer.h"
#include "testing/support/TempFolder.h"
#include "util/Clock.h"

namespace engine_test {

// Bytes that do not repeat with any small period.
inline std::string patternBytes(size_t size, uint32_t seed = 1) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

// The whole content of a file ("" when it cannot be read).
inline std::string readWhole(const std::string& path) {
    return testsupport::readFile(path);
}

// A reply that serves the server's file at `path` (its name without the
// leading "/") slowly, `chunk` bytes every `delayMs`, to every matching
// request; `status` and `method` as FixtureReply takes them.
inline jrxtest::FixtureReply slowReply(const std::string& path, size_t chunk, int delayMs, int status = 200,
                                       const std::string& method = "GET") {
    jrxtest::FixtureReply r;
    r.method = method;
    r.path = path;
    r.file = path.substr(1);
    r.status = status;
    r.times = 0;
    r.chunkBytes = chunk;
    r.chunkDelayMs = delayMs;
    return r;
}

inline bool exists(const std::string& path) {
    return testsupport::pathExists(path);
}

// Real time, but every wait of a second (or quickFromMs) or more passes in a
// fiftieth of it.
class QuickWaitClock : public Clock {
public:
    int64_t nowMs() override { return Clock::real().nowMs() + offsetMs.load(); }
    int64_t wallTimeMs() override { return Clock::real().wallTimeMs() + offsetMs.load(); }
    void sleepMs(int64_t ms) override { Clock::real().sleepMs(quick(ms)); }
    bool waitMs(ClockWakeup& w, int64_t ms) override { return Clock::real().waitMs(w, quick(ms)); }
    // Moves both clocks forward (a stall that lasted this long).
    std::atomic<int64_t> offsetMs{0};
    std::atomic<int64_t> quickFromMs{1000};
    // The longest wait asked for so far.
    std::atomic<int64_t> longestWaitMs{0};

private:
    int64_t quick(int64_t ms) {
        int64_t seen = longestWaitMs.load();
        while (ms > seen && !longestWaitMs.compare_exchange_weak(seen, ms)) {
        }
        return ms >= quickFromMs.load() ? ms / 50 : ms;
    }
};

// Records the events of a download; can reject segments.
class Recorder : public IDleIntercept {
public:
    int32_t onEvent(int32_t id, void* payload, int32_t size) override {
        std::lock_guard<std::mutex> g(mutex);
        ids.push_back(id);
        if (id == DLE_EVENT_PROGRESS && payload) {
            const DLEProgressEvent* p = static_cast<const DLEProgressEvent*>(payload);
            lastBytes = p->bytesDownloaded;
            lastState = p->state;
            if (p->state == 5) completed = true;
        } else if (id == DLE_EVENT_ERROR && payload) {
            errors.push_back(*static_cast<const DLEErrorInfo*>(payload));
        } else if (id == DLE_EVENT_VALIDATE_SEGMENT && payload) {
            const DLESegmentEvent* e = static_cast<const DLESegmentEvent*>(payload);
            validated++;
            if (rejectSegment && rejectSegment(e->index, e->size)) return DLE_INTERCEPT_REJECT;
        } else if (id == DLE_EVENT_FILE_READY && payload) {
            readyPath.assign(static_cast<const char*>(payload), static_cast<size_t>(size));
        }
        return 0;
    }
    int count(int32_t id) {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (int32_t i : ids) n += i == id;
        return n;
    }
    uint64_t bytes() {
        std::lock_guard<std::mutex> g(mutex);
        return lastBytes;
    }
    int validatedCount() {
        std::lock_guard<std::mutex> g(mutex);
        return validated;
    }
    bool isCompleted() {
        std::lock_guard<std::mutex> g(mutex);
        return completed;
    }
    std::string ready() {
        std::lock_guard<std::mutex> g(mutex);
        return readyPath;
    }
    std::vector<DLEErrorInfo> errorList() {
        std::lock_guard<std::mutex> g(mutex);
        return errors;
    }
    std::mutex mutex;
    std::vector<int32_t> ids;
    std::vector<DLEErrorInfo> errors;
    uint64_t lastBytes = 0;
    uint32_t lastState = 0;
    bool completed = false;
    int validated = 0;
    std::string readyPath;
    // Called on engine threads under the recorder's lock.
    std::function<bool(uint32_t index, uint32_t size)> rejectSegment;
};

// Base fixture: a fixture server with the test CA trusted, a target folder.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        homeEnvironment();
        static std::string home = makeTempFolder("engine-e2e-home");
        platform::Settings::useValues({{"tls.ca_file", jrxtest::FixtureServer::caFile()}, {"users.home", home}});
    }
    void SetUp() override {
        ASSERT_TRUE(server.start());
        HttpCookieStorage::shared().clear();
        target = makeTempFolder("engine-target");
        ASSERT_FALSE(target.empty());
        ASSERT_EQ(0, createLibRef(&lib));
    }
    void TearDown() override {
        if (dl) closeFileDownloader(&dl);
        closeLibRef(&lib);
        removeTree(target);
    }
    DLEInputStruct input(const std::string& url, const std::string& name = "out.bin") {
        DLEInputStruct in;
        in.serverFullPath = url;
        in.targetFolder = target;
        in.targetFileName = name;
        in.preferences.segmentSize = 0x10000;
        in.preferences.threadCount = 4;
        return in;
    }
    // Creates the downloader, registers the recorder, inits and starts.
    int32_t begin(const DLEInputStruct& in) {
        EXPECT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
        for (int id : {1, 2, 3, 4, 6, 7, 8, 9, 10}) dl->addIntercept(id, &recorder);
        const int32_t rc = dl->init(&in);
        if (rc != 0) return rc;
        return dl->start();
    }
    // Waits until the manager reaches an end state (or `ms` pass). Idle is
    // passed through on the way to a fatal or finished state, for as long
    // as the finish takes on a busy machine, so it ends the wait only when
    // it is still the state at the bound.
    int32_t waitEnd(int ms = 60000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int32_t s = dl->manager()->getState();
            if (s == DLE_STATE_COMPLETED || s == DLE_STATE_FINISH_FAILED || s == DLE_STATE_FATAL ||
                s == DLE_STATE_PAUSED)
                return s;
            if (std::chrono::steady_clock::now() > until) return s == DLE_STATE_IDLE ? s : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string out(const std::string& name = "out.bin") { return target + "/" + name; }
    int countRequests(const std::string& method, const std::string& path) {
        int n = 0;
        for (const auto& r : server.requests()) n += r.method == method && r.target == path;
        return n;
    }

    jrxtest::FixtureServer server;
    QuickWaitClock clock;
    Recorder recorder;
    std::string target;
    DLELibRef* lib = nullptr;
    DLEFileDownloader* dl = nullptr;
};

}  // namespace engine_test
