// ctest-labels: integration concurrency
#include "download/DLEFileDownloader.h"

#include "download/DLEErrorCodes.h"
#include "download/EngineTestSupport.h"

using namespace engine_test;

namespace {

class DownloaderTest : public EngineTest {};

TEST_F(DownloaderTest, DownloadsAFileInSegmentsOverHttpAndHttps)
{
    const std::string content = patternBytes(17 * 0x10000 + 12345);
    ASSERT_TRUE(server.addFile("f/data.bin", content));
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        const std::string name = tls ? "tls.bin" : "plain.bin";
        ASSERT_EQ(0, begin(input(tls ? server.tlsUrl("/f/data.bin") : server.url("/f/data.bin"), name)));
        const int32_t end = waitEnd();
        if (end != DLE_STATE_COMPLETED)
            for (const auto& r : server.requests())
                printf("%s %s %s\n", r.method.c_str(), r.target.c_str(), r.header("Range").c_str());
        ASSERT_EQ(DLE_STATE_COMPLETED, end);
        EXPECT_EQ(content, readWhole(out(name)));
        EXPECT_FALSE(exists(out(name) + ".prvdownload"));
        EXPECT_FALSE(exists(out(name) + ".prvdownload.prvd"));
        EXPECT_EQ(out(name), recorder.readyPath);
        EXPECT_EQ(18, recorder.validated);
        EXPECT_TRUE(recorder.completed);
        EXPECT_EQ(content.size(), recorder.lastBytes);
        closeFileDownloader(&dl);
        recorder.validated = 0;
    }
}

}  // namespace
