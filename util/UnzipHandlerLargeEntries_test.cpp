// ctest-labels: slow
// An entry of more than 4 GiB, extracted for real: the archive keeps its
// zeros as a hole, and the test keeps the extracted file sparse as it grows
// (it cuts it back after each chunk), so the run costs time, not disk.
#include "util/UnzipHandler.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/Settings.h"
#include "testing/support/RecordingLogger.h"
#include "testing/support/SparseZip.h"
#include "testing/support/TempFolder.h"

namespace {

using testsupport::RecordingLogger;
using testsupport::TempFolder;

std::string gPath;
uint64_t gWritten = 0;
uint64_t gExpected = 0;

// Counts the bytes written and empties the file every 16 MiB: the handler
// goes on writing at its offset, leaving a hole before it. The last chunk
// stays.
int keepSparse(UnzipEvent* e) {
    if (e->code == 1 && e->destPath) gPath = e->destPath;
    if (e->code == 2) {
        gWritten += static_cast<uint64_t>(e->bytes);
        if (gWritten % (uint64_t(16) << 20) == 0 && gWritten != gExpected && truncate(gPath.c_str(), 0) != 0) return 1;
    }
    return 0;
}

TEST(UnzipHandlerLargeEntriesTest, AnEntryOfMoreThanFourGigabytesIsExtracted) {
    TempFolder dir("unzip-large");
    ASSERT_FALSE(dir.path().empty());
    const uint64_t size = (uint64_t(4) << 30) + 123457;
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    // The free space is checked against the declared size before writing.
    if (uint64_t(vfs.f_bavail) * vfs.f_frsize < size + (uint64_t(1) << 30)) {
        GTEST_SKIP() << "the volume of the test folder has less than 5 GiB free";
    }
    platform::Settings::useValues({});
    const std::string zip = dir.path() + "/large.zip";
    ASSERT_TRUE(testsupport::writeSparseZip(zip, {{"big.bin", size, 0100644, "the end"}}));

    RecordingLogger log(RecordingLogger::Format::LevelText);
    UnzipHandler handler;
    handler.setLogger(&log);
    ASSERT_TRUE(handler.open(zip.c_str()));
    UnzipEntryInfo info;
    ASSERT_TRUE(handler.getCurrentFileInfo(&info));
    EXPECT_EQ(info.uncompressedSize, size);
    EXPECT_EQ(info.compressedSize, size);

    handler.setEventCallback(keepSparse);
    gWritten = 0;
    gExpected = size;
    const std::string out = dir.path() + "/out";
    ASSERT_TRUE(handler.extract(zip.c_str(), out.c_str(), false, -1)) << (log.lines.empty() ? "" : log.lines.back());
    EXPECT_EQ(gWritten, size);
    struct stat st;
    ASSERT_EQ(stat((out + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    // The data ends with the entry's last bytes.
    std::string tail(7, '\0');
    FILE* f = fopen((out + "/big.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(size - 7), SEEK_SET), 0);
    ASSERT_EQ(fread(&tail[0], 1, 7, f), 7u);
    fclose(f);
    EXPECT_EQ(tail, "the end");
    platform::Settings::useValues({});
}

}  // namespace
