// ctest-labels: integration concurrency
#include "download/DLEFileDownloader.h"

#include "download/DLEErrorCodes.h"
#include "download/EngineTestSupport.h"

using namespace engine_test;

namespace {

class DownloaderTest : public EngineTest {};

TEST_F(DownloaderTest, DownloadsAFileInSegmentsOverHttpAndHttps) {
    // 17 * 0x10000 + 12345 = 1126457 bytes, which is seventeen whole blocks of 0x10000 plus a
    // 12345-byte tail, eighteen pieces in all, matching the validatedCount expected below.
    const std::string content = patternBytes(17 * 0x10000 + 12345);
    ASSERT_TRUE(server.addFile("f/data.bin", content));
    // The same file is fetched over plain HTTP and then over TLS, each into its own target name so
    // the second run never meets the first run's output.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        const std::string name = tls ? "tls.bin" : "plain.bin";
        ASSERT_EQ(0, begin(input(tls ? server.tlsUrl("/f/data.bin") : server.url("/f/data.bin"), name)));
        const int32_t end = waitEnd();
        // On failure the server's request log (method, target and Range header) is printed before
        // the assertion ends the loop, showing which ranges were asked for.
        if (end != DLE_STATE_COMPLETED)
            for (const auto& r : server.requests())
                printf("%s %s %s\n", r.method.c_str(), r.target.c_str(), r.header("Range").c_str());
        ASSERT_EQ(DLE_STATE_COMPLETED, end);
        EXPECT_EQ(content, readWhole(out(name)));
        // Neither the partial file nor its resume companion may remain once the download has
        // completed.
        EXPECT_FALSE(exists(out(name) + ".prvdownload"));
        EXPECT_FALSE(exists(out(name) + ".prvdownload.prvd"));
        EXPECT_EQ(out(name), recorder.ready());
        EXPECT_EQ(18, recorder.validatedCount());
        EXPECT_TRUE(recorder.isCompleted());
        EXPECT_EQ(content.size(), recorder.bytes());
        closeFileDownloader(&dl);
        // The counter is reset under the recorder's mutex because engine threads update the
        // recorder; the TLS run then has to reach 18 again on its own.
        std::lock_guard<std::mutex> g(recorder.mutex);
        recorder.validated = 0;
    }
}

TEST_F(DownloaderTest, ResultCodesOfTheFlatInterface) {
    // A second createLibRef on a set reference returns DLE_ALREADY and leaves the pointer as it
    // was.
    DLELibRef* again = lib;
    EXPECT_EQ(DLE_ALREADY, createLibRef(&again));
    EXPECT_EQ(lib, again);
    EXPECT_EQ(DLE_INVALID_PARAM, createFileDownloader(nullptr, &dl));
    ASSERT_EQ(0, createFileDownloader(lib, &dl));
    DLEFileDownloader* first = dl;
    EXPECT_EQ(DLE_ALREADY, createFileDownloader(lib, &dl));
    EXPECT_EQ(first, dl);

    // Before init, every operation except addIntercept and getLastError reports
    // DLE_NOT_INITIALISED.
    EXPECT_EQ(DLE_NOT_INITIALISED, dl->start());
    EXPECT_EQ(DLE_NOT_INITIALISED, dl->pause());
    EXPECT_EQ(DLE_NOT_INITIALISED, dl->resume());
    DLEPrefStruct pref;
    EXPECT_EQ(DLE_NOT_INITIALISED, dl->setPreference(&pref));
    uint64_t size = 0;
    bool ranges = false;
    EXPECT_EQ(DLE_NOT_INITIALISED, dl->getRemoteFileInfo(&size, &ranges));
    // A null intercept still returns 0; the refusal shows only in the last error read next.
    EXPECT_EQ(0, dl->addIntercept(8, nullptr));
    DLEErrorInfo err;
    EXPECT_EQ(0, dl->getLastError(&err));
    EXPECT_EQ(DLE_CODE_INVALID, err.errorCode);
    EXPECT_EQ("target object is null", err.message);

    DLEInputStruct bad;
    // A default DLEInputStruct has an empty serverFullPath, so init refuses it.
    EXPECT_EQ(DLE_FAILED, dl->init(&bad));

    const std::string content = patternBytes(40 * 0x10000, 2);
    ASSERT_TRUE(server.addFile("codes.bin", content));
    // The scripted slow 206 reply keeps the download running long enough for the calls below that
    // need an active download.
    ASSERT_TRUE(server.script(slowReply("/codes.bin", 4096, 20, 206)));
    DLEInputStruct in = input(server.url("/codes.bin"));
    ASSERT_EQ(0, dl->init(&in));
    EXPECT_EQ(DLE_ALREADY, dl->init(&in));
    EXPECT_EQ(DLE_PAUSE_REFUSED, dl->pause());
    EXPECT_EQ(0, dl->start());
    EXPECT_EQ(DLE_ALREADY, dl->start());
    // Preferences are refused while the download runs and accepted once it is paused.
    EXPECT_EQ(DLE_PREFERENCE_REFUSED, dl->setPreference(&pref));
    EXPECT_EQ(0, dl->pause());
    EXPECT_EQ(0, dl->setPreference(&pref));
    EXPECT_EQ(DLE_INVALID_PARAM, dl->setPreference(nullptr));
    EXPECT_EQ(0, closeFileDownloader(&dl));
    EXPECT_EQ(nullptr, dl);
    // The first close cleared the handle, so a second close is a null-handle error.
    EXPECT_EQ(DLE_INVALID_PARAM, closeFileDownloader(&dl));

    DLELibRef* none = nullptr;
    EXPECT_EQ(DLE_INVALID_PARAM, closeLibRef(&none));
}

}  // namespace
