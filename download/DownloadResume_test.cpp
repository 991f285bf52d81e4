// ctest-labels: integration concurrency
// A download process killed with SIGKILL at several points and started
// again: each run fetches only the byte ranges that the resume file does not
// record as on disk, and the finished file is exact.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "download/DLEErrorCodes.h"
#include "download/EngineTestSupport.h"
#include "download/PRVDFileManager.h"
#include "testing/support/ChildTest.h"

extern char** environ;

using namespace engine_test;

namespace {

// The killed children log into this program's home, which cleans up after them.
static auto* env = homeEnvironment();

const uint32_t kSegment = 0x80000;
const uint32_t kSegments = 12;

DLEInputStruct resumeInput(const std::string& url, const std::string& folder) {
    DLEInputStruct in;
    in.serverFullPath = url;
    in.targetFolder = folder;
    in.targetFileName = "k.bin";
    in.preferences.segmentSize = kSegment;
    in.preferences.threadCount = 4;
    in.adaptiveThreadCount = false;
    return in;
}

// Run by the parent test in a process of its own, which it kills.
JRX_CHILD_TEST(ResumeChild, Download) {
    const char* url = getenv("E3_CHILD_URL");
    const char* folder = getenv("E3_CHILD_TARGET");
    ASSERT_TRUE(url && folder);
    DLELibRef* lib = nullptr;
    DLEFileDownloader* dl = nullptr;
    ASSERT_EQ(0, createLibRef(&lib));
    ASSERT_EQ(0, createFileDownloader(lib, &dl));
    DLEInputStruct in = resumeInput(url, folder);
    ASSERT_EQ(0, dl->init(&in));
    ASSERT_EQ(0, dl->start());
    // The test kills it before the end; the bound only keeps a lost child
    // from staying.
    for (int i = 0; i < 60000 && dl->manager()->getState() != DLE_STATE_COMPLETED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closeFileDownloader(&dl);
    closeLibRef(&lib);
}

class ResumeTest : public EngineTest {
protected:
    std::string meta() { return out("k.bin") + ".prvdownload.prvd"; }
    // Bytes recorded as on disk, per segment (all 0 without a meta file).
    std::vector<uint32_t> records() {
        std::vector<uint32_t> r(kSegments, 0);
        PRVDFileManager m;
        if (!exists(meta()) || !m.open(meta())) return r;
        for (uint32_t i = 0; i < kSegments; ++i) m.readRecord(i, r[i]);
        return r;
    }
    static uint64_t sum(const std::vector<uint32_t>& r) {
        uint64_t s = 0;
        for (uint32_t v : r) s += v;
        return s;
    }
    // The ranges a run may fetch, given what is on disk.
    static std::set<std::string> missing(const std::vector<uint32_t>& r) {
        std::set<std::string> out;
        for (uint32_t i = 0; i < kSegments; ++i) {
            if (r[i] >= kSegment) continue;
            const uint64_t first = static_cast<uint64_t>(i) * kSegment + r[i];
            const uint64_t last = static_cast<uint64_t>(i + 1) * kSegment - 1;
            out.insert("bytes=" + std::to_string(first) + "-" + std::to_string(last));
        }
        return out;
    }
    // Segment GETs of the log (the range probe left out).
    std::set<std::string> fetched() {
        std::set<std::string> out;
        const uint64_t size = static_cast<uint64_t>(kSegment) * kSegments;
        const std::string probe = "bytes=" + std::to_string(size - 2) + "-" + std::to_string(size - 1);
        for (const auto& req : server.requests())
            if (req.method == "GET" && req.target == "/k.bin" && req.header("Range") != probe)
                out.insert(req.header("Range"));
        return out;
    }
    pid_t spawnChild() {
        setenv("E3_CHILD_URL", server.url("/k.bin").c_str(), 1);
        setenv("E3_CHILD_TARGET", target.c_str(), 1);
        std::string exe = std::string(JRX_BINARY_DIR) + "/download/download_DownloadResume_test";
        std::string filter = testsupport::childTestFilter("ResumeChild.Download");
        char* argv[] = {&exe[0], &filter[0], nullptr};
        std::vector<std::string> strings;
        for (char** e = environ; *e; ++e) strings.push_back(*e);
        strings.push_back(testsupport::childTestEnvironment("ResumeChild.Download"));
        std::vector<char*> envp;
        for (std::string& s : strings) envp.push_back(&s[0]);
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
        return pid;
    }
};

TEST_F(ResumeTest, KilledDownloadsFetchOnlyWhatIsMissing) {
    const std::string content = patternBytes(static_cast<size_t>(kSegment) * kSegments, 21);
    ASSERT_TRUE(server.addFile("k.bin", content));
    // The body goes out a piece (16 KiB) at a time as the test lets it, each
    // once the one before has gone: the child gets hardly past the point of
    // its kill, and never to the end, however busy the machine.
    jrxtest::FixtureReply held = slowReply("/k.bin", 16384, 0, 206);
    held.piecesOnRelease = true;
    ASSERT_TRUE(server.script(held));

    std::vector<uint32_t> before(kSegments, 0);
    for (uint64_t killAt : {1u << 20, 3u << 20, 4u << 20}) {
        SCOPED_TRACE(killAt);
        server.clearLog();
        const pid_t child = spawnChild();
        ASSERT_GT(child, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int pending = 0;
        while (sum(records()) < killAt && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(server.releasePieces(pending == 0 ? 1 : 0, &pending));
            if (pending != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(exists(meta()));
        const std::set<std::string> allowed = missing(before);
        for (const std::string& r : fetched()) EXPECT_TRUE(allowed.count(r)) << "fetched again: " << r;
        before = records();
        EXPECT_GE(sum(before), killAt);
    }

    // The last run, in this process: exactly the missing ranges.
    server.clearScripts();
    server.clearLog();
    const std::set<std::string> expected = missing(before);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(0, begin(resumeInput(server.url("/k.bin"), target)));
    ASSERT_EQ(DLE_STATE_COMPLETED, waitEnd());
    EXPECT_EQ(expected, fetched());
    EXPECT_EQ(content, readWhole(out("k.bin")));
    EXPECT_FALSE(exists(meta()));
}

}  // namespace
