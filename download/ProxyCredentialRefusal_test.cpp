// ctest-labels: integration concurrency
// Downloads through a proxy that refuses the download's credentials: the
// proxy sees them in two requests at most (one more try after the back-off,
// waited on the engine's clock), then the download pauses with -8 for the
// client; new credentials and a resume start afresh. Without credentials the
// first 407 is the answer. Counted at the fixture proxy, request by request.
#include <string>

#include "download/DLEErrorCodes.h"
#include "download/EngineTestSupport.h"

using namespace engine_test;

namespace {

const char kUser[] = "alice";
const char kPassword[] = "s3cret";

class ProxyRefusalTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        platform::Settings& s = platform::Settings::instance();
        saved_ = {{"tls.ca_file", s.getString("tls.ca_file", "")}, {"users.home", s.getString("users.home", "")}};
        std::map<std::string, std::string> values = saved_;
        values.insert({{"proxy.http.enable", "1"},
                       {"proxy.http.host", "127.0.0.1"},
                       {"proxy.http.port", std::to_string(server.proxyPort())}});
        platform::Settings::useValues(values);
        ASSERT_TRUE(server.setProxyAuth({"basic"}, kUser, kPassword));
        content = patternBytes(4 * 0x10000, 11);
        ASSERT_TRUE(server.addFile("f.bin", content));
    }
    void TearDown() override {
        EngineTest::TearDown();
        platform::Settings::useValues(saved_);
    }

    DLEInputStruct proxied(const std::string& user, const std::string& password, bool single) {
        DLEInputStruct in = input(server.url("/f.bin"));
        in.preferences.proxyUserName = user;
        in.preferences.proxyPassword = password;
        in.preferences.singleStreamDownload = single;
        in.preferences.addCompressionHeader = false;
        return in;
    }

    struct Counts {
        int all = 0;          // requests that reached the proxy
        int credentials = 0;  // of them, those that carried credentials
        int accepted = 0;     // of those, the ones the proxy accepted
    };
    Counts counts() {
        Counts c;
        for (const auto& r : server.requests()) {
            if (r.listener != "proxy") continue;
            ++c.all;
            if (r.auth.find("user=") != std::string::npos) ++c.credentials;
            if (r.auth.find(" ok") != std::string::npos && r.auth.find("rejected") == std::string::npos) ++c.accepted;
        }
        return c;
    }
    // Waits until the download pauses on an error the client heard of.
    void expectPausedForCredentials() {
        ASSERT_EQ(DLE_STATE_PAUSED, waitEnd(60000));
        DLEErrorInfo err;
        dl->getLastError(&err);
        EXPECT_EQ(DLE_CODE_PROXY_AUTH, err.errorCode);
        EXPECT_EQ(407, err.extendedErrorCode);
        EXPECT_TRUE(err.retryable);
        ASSERT_FALSE(recorder.errorList().empty());
        EXPECT_EQ(DLE_CODE_PROXY_AUTH, recorder.errorList().back().errorCode);
    }

    std::map<std::string, std::string> saved_;
    std::string content;
};

// A single stream (the applications XML's kind of download): the refused
// credentials go out twice in all, the second time after the back-off; each
// time after the 407 that asked for them. New credentials then finish it.
TEST_F(ProxyRefusalTest, SingleStreamOffersRefusedCredentialsTwiceThenAsksTheClient) {
    ASSERT_EQ(0, begin(proxied(kUser, "wrong", true)));
    expectPausedForCredentials();
    Counts c = counts();
    EXPECT_EQ(2, c.credentials);
    EXPECT_EQ(4, c.all);
    EXPECT_GE(clock.longestWaitMs.load(), 10000) << "the second try came without the back-off";

    // The client hands the right ones and resumes: tried afresh, accepted.
    server.clearLog();
    DLEPrefStruct p = proxied(kUser, kPassword, true).preferences;
    ASSERT_EQ(0, dl->setPreference(&p));
    ASSERT_EQ(0, dl->resume());
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(content, readWhole(out()));
    c = counts();
    EXPECT_EQ(1, c.credentials);
    EXPECT_EQ(1, c.accepted);
}

// Segmented: the size request meets the refusal first and the download
// never starts: the credentials went out once.
TEST_F(ProxyRefusalTest, SegmentedDownloadStopsAtItsSizeRequest) {
    EXPECT_NE(0, begin(proxied(kUser, "wrong", false)));
    DLEErrorInfo err;
    dl->getLastError(&err);
    EXPECT_EQ(DLE_CODE_PROXY_AUTH, err.errorCode);
    EXPECT_TRUE(err.retryable);
    Counts c = counts();
    EXPECT_EQ(1, c.credentials);
    EXPECT_EQ(2, c.all);
}

// Segmented, the proxy turning against accepted credentials once the
// segments' requests run: however many threads meet the 407, the
// credentials go out in at most one request per thread (those already on
// their way), or twice when only one was (the try after the back-off);
// no thread asks again at once, with or without them.
TEST_F(ProxyRefusalTest, SegmentsStopOfferingCredentialsOnceTheProxyRefusesThem) {
    DLEInputStruct in = proxied(kUser, kPassword, false);
    in.preferences.threadCount = 4;
    ASSERT_EQ(0, createFileDownloaderWithClock(lib, &dl, clock));
    for (int id : {7, 8}) dl->addIntercept(id, &recorder);
    ASSERT_EQ(0, dl->init(&in));
    uint64_t size = 0;
    bool ranges = false;
    ASSERT_EQ(0, dl->getRemoteFileInfo(&size, &ranges));
    ASSERT_TRUE(ranges);
    ASSERT_TRUE(server.proxyRejectNext(1000));
    server.clearLog();
    ASSERT_EQ(0, dl->start());
    expectPausedForCredentials();
    const Counts c = counts();
    EXPECT_GE(c.credentials, 1);
    EXPECT_LE(c.credentials, 4);
    // Each thread's request without credentials (its 407) at most twice:
    // once before the refusal, once after the back-off.
    EXPECT_LE(c.all - c.credentials, 2 * 4);
}

// Without credentials the first 407 is the answer: one request, no storm.
TEST_F(ProxyRefusalTest, WithoutCredentialsTheFirst407IsTheAnswer) {
    for (bool single : {true, false}) {
        SCOPED_TRACE(single ? "single stream" : "segmented");
        server.clearLog();
        if (dl) closeFileDownloader(&dl);
        const int32_t rc = begin(proxied("", "", single));
        if (single) {
            ASSERT_EQ(0, rc);
            expectPausedForCredentials();
        } else {
            EXPECT_NE(0, rc);
        }
        const Counts c = counts();
        EXPECT_EQ(0, c.credentials);
        EXPECT_EQ(1, c.all);
    }
}

}  // namespace
