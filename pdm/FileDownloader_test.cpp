// ctest-labels: integration concurrency
#include "pdm/FileDownloader.h"

#include <fstream>

#include "core/validation/MD5Validator.h"
#include "pdm/PDMTestSupport.h"

using namespace pdm_test;
using engine_test::patternBytes;
using engine_test::readWhole;

namespace {

// The clock, server, folder and logger used below come from the PDMTest base.
class FileDownloaderTest : public PDMTest {
protected:
    // A validator of `content` cut in segments of `segment` bytes.
    std::unique_ptr<ValidatorBase> validatorFor(const std::string& content, uint32_t segment) {
        const std::string data = folder + "/data.bin";
        const std::string xml = folder + "/validation.xml";
        std::ofstream(data, std::ios::binary) << content;
        // The generating validator only writes the XML. A second one, parsed from that XML, is
        // returned, so the segment digests under test are the ones a consumer reads back.
        std::unique_ptr<ValidatorBase> v(new MD5Validator());
        EXPECT_TRUE(v->generateFromFile(data, xml, segment));
        std::unique_ptr<ValidatorBase> parsed(new MD5Validator());
        EXPECT_TRUE(parsed->parseValidationInfo(xml));
        return parsed;
    }
    // Runs the set-up, start and polls until the state leaves 4 (60 s at
    // most, which only a download that never ends uses up).
    int drive(FileDownloader& fd) {
        // At most 6000 passes with a 10 ms sleep each gives the 60 s bound.
        for (int i = 0; i < 6000; ++i) {
            const int s = fd.getState();
            // States 0 to 2 mean the set-up is unfinished. start continues from the state a failed
            // step left, so calling it on each pass repeats only the missing steps.
            if (s <= 2 && !fd.start()) return -1;
            // The state is read again, so a start that has just reached 3 also starts the download
            // in the same pass.
            if (fd.getState() == 3 && !fd.startDownload()) return -2;
            // s was read before the calls above, so a state they reach is seen on the next pass.
            // Any state from 5 up ends the loop, and 4 keeps it polling.
            if (s >= 5) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -3;
    }
};

TEST_F(FileDownloaderTest, EventsWithoutPayloadAreRefusedAndChangeNothing) {
    FileDownloader fd(clock);
    // A null payload or a size of 0 is refused with -7 before any field changes.
    EXPECT_EQ(-7, fd.onEvent(DLE_EVENT_ERROR, nullptr, 8));
    DLEErrorInfo info;
    info.errorCode = -50;
    EXPECT_EQ(-7, fd.onEvent(DLE_EVENT_ERROR, &info, 0));
    EXPECT_EQ(0, fd.getErrorCode());
    EXPECT_EQ(FD_STATE_NEW, fd.getState());
    // An unknown event id returns 0 and leaves the state and error untouched.
    EXPECT_EQ(0, fd.onEvent(99, &info, 4));
    EXPECT_FALSE(fd.cancel());
    EXPECT_EQ(0.0f, fd.getProgressPercent());

    // Error events publish code, type and retryable flag together.
    info.extendedErrorCode = 12;
    // A retryable error moves the state to 7. The next, non-retryable one moves it to 8 and
    // replaces code, type and flag together.
    info.retryable = true;
    EXPECT_EQ(0, fd.onEvent(DLE_EVENT_ERROR, &info, sizeof info));
    EXPECT_EQ(FD_STATE_RETRYABLE_ERROR, fd.getState());
    info.errorCode = -80;
    info.extendedErrorCode = 28;
    info.retryable = false;
    EXPECT_EQ(0, fd.onEvent(DLE_EVENT_ERROR, &info, sizeof info));
    EXPECT_EQ(FD_STATE_FATAL_ERROR, fd.getState());
    const FileDownloaderError e = fd.getLastError();
    EXPECT_EQ(-80, e.code);
    EXPECT_EQ(28, e.type);
    EXPECT_FALSE(e.retryable);
    EXPECT_TRUE(logger.contains("Fatal error has occured. errotType = -80 extendedErrorCode = 28"));

    // The test expects this progress event to move the state to complete, even from the fatal
    // error.
    DLEProgressEvent progress{1234, 0, 5};
    EXPECT_EQ(0, fd.onEvent(DLE_EVENT_PROGRESS, &progress, sizeof progress));
    EXPECT_EQ(FD_STATE_COMPLETE, fd.getState());
}

TEST_F(FileDownloaderTest, SegmentCheckRejectsAWrongDigestAndSetsTheSegmentSize) {
    // 3 full segments of 0x10000 plus 5 bytes gives the validator 4 segments, the last of 5 bytes.
    const std::string content = patternBytes(3 * 0x10000 + 5);
    std::unique_ptr<ValidatorBase> v = validatorFor(content, 0x10000);
    FileDownloader fd(clock);
    DLEPrefStruct prefs;
    prefs.segmentSize = 0x200000;
    fd.setPreferences(prefs);
    EXPECT_EQ(nullptr, fd.setValidator(v.get()));
    // Passing the validator that is already current returns null, not the previous one.
    EXPECT_EQ(nullptr, fd.setValidator(v.get()));  // unchanged
    // The validator's 0x10000 replaces the 0x200000 the preferences asked for.
    EXPECT_EQ(0x10000u, fd.getPreferences().segmentSize);
    fd.setPreferences(prefs);  // a later copy keeps the validator's size
    EXPECT_EQ(0x10000u, fd.getPreferences().segmentSize);

    std::string segment = content.substr(0x10000, 0x10000);
    // Segment index 1 covers bytes 0x10000 to 0x1FFFF of the content.
    DLESegmentEvent good{0x10000, 1, reinterpret_cast<uint8_t*>(&segment[0])};
    EXPECT_EQ(0, fd.onEvent(DLE_EVENT_VALIDATE_SEGMENT, &good, sizeof good));
    // One flipped bit makes the digest differ, and the check returns -5.
    segment[100] ^= 1;
    EXPECT_EQ(-5, fd.onEvent(DLE_EVENT_VALIDATE_SEGMENT, &good, sizeof good));
    EXPECT_TRUE(logger.contains("Segment 1 of size 65536 is Invalid"));
    EXPECT_EQ(v.get(), fd.setValidator(nullptr));
}

TEST_F(FileDownloaderTest, DownloadersShareOneLibraryReference) {
    // Other tests may still hold uses, so the count is measured relative to this start.
    const int before = FileDownloader::libRefUseCount();
    {
        FileDownloader a(clock), b(clock);
        ASSERT_TRUE(a.init(server.url("/a"), folder, "a"));
        // A second init on the same downloader takes no further use.
        ASSERT_TRUE(a.init(server.url("/a"), folder, "a"));  // one use per downloader
        ASSERT_TRUE(b.init(server.url("/b"), folder, "b"));
        EXPECT_EQ(before + 2, FileDownloader::libRefUseCount());
    }
    // Both destructors give their uses back.
    EXPECT_EQ(before, FileDownloader::libRefUseCount());
}

TEST_F(FileDownloaderTest, SingleStreamAndSegmentedDownloadsThenReuse) {
    // 4 × 65536 + 99 = 262243 bytes, so the last segment is partial.
    const std::string content = patternBytes(4 * 0x10000 + 99);
    ASSERT_TRUE(server.addFile("p/file.bin", content));
    std::unique_ptr<ValidatorBase> v = validatorFor(content, 0x10000);
    FileDownloader fd(clock);

    // Single stream: no remote-information request, no range needed.
    ASSERT_TRUE(fd.init(server.url("/p/file.bin"), folder, "single.bin"));
    DLEPrefStruct prefs;
    prefs.singleStreamDownload = true;
    fd.setPreferences(prefs);
    ASSERT_EQ(FD_STATE_COMPLETE, drive(fd));
    // A single stream never asks for the remote size, so the total size stays 0.
    EXPECT_EQ(0u, fd.getTotalSize());
    EXPECT_EQ(content, readWhole(folder + "/single.bin"));
    // Only GET requests reach the server: there is no HEAD for the size.
    for (const auto& r : server.requests()) EXPECT_EQ("GET", r.method);
    // Cancel returns the downloader to state 0 so it can serve the next download.
    ASSERT_TRUE(fd.cancel());

    // The same downloader serves the next, segmented and validated, download.
    server.clearLog();
    ASSERT_TRUE(fd.init(server.url("/p/file.bin"), folder, "segmented.bin"));
    prefs.singleStreamDownload = false;
    fd.setPreferences(prefs);
    fd.setValidator(v.get());
    ASSERT_EQ(FD_STATE_COMPLETE, drive(fd));
    EXPECT_EQ(content.size(), fd.getTotalSize());
    EXPECT_TRUE(fd.getRangesSupported());
    // With the size known, downloaded × 100 / size reaches exactly 100.
    EXPECT_FLOAT_EQ(100.0f, fd.getProgressPercent());
    EXPECT_EQ(content, readWhole(folder + "/segmented.bin"));
    ASSERT_TRUE(fd.cancel());
    // The downloader does not own the validator, so it is cleared while v still lives.
    fd.setValidator(nullptr);
}

TEST_F(FileDownloaderTest, FailedSetUpIsRecordedAndRepeatedByTheNextStep) {
    FileDownloader fd(clock);
    ASSERT_TRUE(fd.init(server.url("/none.bin"), folder, "none.bin"));
    // The 404 leaves the state at 2 with code -4 recorded.
    EXPECT_FALSE(fd.start());  // the remote information fails: 404
    EXPECT_EQ(FD_STATE_INITIALISED, fd.getState());
    EXPECT_FALSE(fd.isSetUp());
    EXPECT_EQ(-4, fd.getErrorCode());
    ASSERT_TRUE(server.addFile("none.bin", "now here"));
    // The next start continues from state 2 and learns a size of 8, the length of "now here".
    EXPECT_TRUE(fd.start());
    EXPECT_EQ(FD_STATE_READY, fd.getState());
    EXPECT_EQ(8u, fd.getTotalSize());
    // Nothing runs yet, so there is nothing to pause.
    EXPECT_FALSE(fd.pause());
}

}  // namespace
