/*
 * Unit tests that pin down how DLEPreferences merges a client's DLEPrefStruct and fills itself
 * from a DLEInputStruct. Each test builds a fresh DLEPreferences, feeds it one or more structs
 * through setPreference, initFromInput or splitUrl, and checks the stored fields. A later
 * setPreference is checked against what earlier calls left behind, so the order of the calls
 * matters. The tests cover segment and thread bounds, string and header merging, URL splitting and
 * the file-name checks done while reading the input.
 */
#include "download/DLEPreferences.h"
#include "download/EngineTestHome.h"

#include <gtest/gtest.h>

// Set at static initialisation, so the engine's test home environment is obtained before any test
// body runs; the pointer itself is not read in these tests.
static auto* env = engine_test::homeEnvironment();

// A fresh object has thread count 12, a 2 MiB segment (0x200000), the built-in user agent and
// referer, resume and fresh-start on, and no custom headers.
TEST(DLEPreferences, ConstructorDefaults) {
    DLEPreferences p;
    EXPECT_EQ(12u, p.pref.threadCount);
    EXPECT_EQ(0x200000u, p.pref.segmentSize);
    EXPECT_EQ("Skyloom", p.userAgent);
    EXPECT_EQ("Tarvo.referer", p.referer);
    EXPECT_TRUE(p.useResumeFile);
    EXPECT_TRUE(p.startFresh);
    EXPECT_FALSE(p.singleStream);
    EXPECT_EQ(60u, p.maxRetryAfter);
    EXPECT_TRUE(p.getHeaderArray().empty());
}

// Segment sizes are clamped to the range from kMinSegmentSize (65536) to kMaxSegmentSize
// (4194304). For example, 1000 is raised to 65536 and 8 MiB (8u << 20 = 8388608) is cut to
// 4194304; both bounds themselves are kept.
TEST(DLEPreferences, SegmentSizeIsClamped) {
    struct {
        uint32_t asked;
        uint32_t kept;
    } cases[] = {
        {0, 65536},           {1000, 65536},      {65535, 65536},     {65536, 65536},
        {0x200000, 0x200000}, {4194304, 4194304}, {4194305, 4194304}, {8u << 20, 4194304},
    };
    for (const auto& c : cases) {
        DLEPreferences p;
        DLEPrefStruct s;
        s.segmentSize = c.asked;
        p.setPreference(s);
        EXPECT_EQ(c.kept, p.pref.segmentSize) << c.asked;
    }
}

// The bounds depend on useNewAdaptiveAlgorithm. With it, 1 to 50 are taken and 0 or 51 leave 40 on
// a fresh object. Without it, 1 to 15 are taken and 0 or 16 leave the constructor's 12.
TEST(DLEPreferences, ThreadCountBounds) {
    struct {
        bool adaptive;
        uint32_t asked;
        uint32_t kept;
    } cases[] = {
        {true, 0, 40},  {true, 51, 40},  {true, 1, 1},  {true, 50, 50},
        {false, 0, 12}, {false, 16, 12}, {false, 1, 1}, {false, 15, 15},
    };
    for (const auto& c : cases) {
        DLEPreferences p;
        DLEPrefStruct s;
        s.useNewAdaptiveAlgorithm = c.adaptive;
        s.threadCount = c.asked;
        p.setPreference(s);
        EXPECT_EQ(c.kept, p.pref.threadCount) << c.adaptive << " " << c.asked;
    }
    // Out of range without the adaptive algorithm keeps the previous value.
    DLEPreferences p;
    DLEPrefStruct s;
    s.threadCount = 7;
    p.setPreference(s);
    // 99 is out of range for the non-adaptive bound, so the 7 taken by the first merge stays, not
    // the constructor's 12.
    s.threadCount = 99;
    p.setPreference(s);
    EXPECT_EQ(7u, p.pref.threadCount);
}

TEST(DLEPreferences, EmptyStringsKeepEarlierValues) {
    DLEPreferences p;
    DLEPrefStruct s;
    s.proxyUserName = "DOM\\user";
    s.proxyPassword = "pw";
    s.serverUserName = "su";
    s.serverPassword = "sp";
    p.setPreference(s);
    DLEPrefStruct later;
    later.proxyUserName = "other";
    p.setPreference(later);
    EXPECT_EQ("other", p.pref.proxyUserName);
    EXPECT_EQ("pw", p.pref.proxyPassword);
    EXPECT_EQ("su", p.pref.serverUserName);
    EXPECT_EQ("sp", p.pref.serverPassword);
}

TEST(DLEPreferences, PlainValuesAreTaken) {
    DLEPreferences p;
    DLEPrefStruct s;
    s.filePartStart = 10;
    s.filePartBytes = 20;
    s.singleStreamDownload = true;
    s.addCompressionHeader = false;
    s.noRetrialOnSpecificHttpErrors = true;
    s.maxRetryAfter = 90;
    p.setPreference(s);
    EXPECT_EQ(10u, p.pref.filePartStart);
    EXPECT_EQ(20u, p.pref.filePartBytes);
    EXPECT_TRUE(p.pref.singleStreamDownload);
    EXPECT_FALSE(p.pref.addCompressionHeader);
    EXPECT_TRUE(p.pref.noRetrialOnSpecificHttpErrors);
    EXPECT_EQ(90u, p.pref.maxRetryAfter);
    // The effective flags are the download's to set, not the merge's.
    EXPECT_FALSE(p.singleStream);
    EXPECT_FALSE(p.noRetrial);
    EXPECT_EQ(60u, p.maxRetryAfter);
}

// By default a later struct's headers are added to the earlier ones. The header array is rebuilt
// in key order, so "A" comes before "B".
TEST(DLEPreferences, HeadersMergeOrReplace) {
    DLEPrefStruct a;
    a.customHeaders = {{"A", "1"}};
    DLEPrefStruct b;
    b.customHeaders = {{"B", "2"}};

    DLEPreferences merged;
    merged.setPreference(a);
    merged.setPreference(b);
    EXPECT_EQ((std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}), merged.pref.customHeaders);
    ASSERT_EQ(2u, merged.getHeaderArray().size());
    EXPECT_EQ(HTTPHeader("A", "1"), merged.getHeaderArray()[0]);
    EXPECT_EQ(HTTPHeader("B", "2"), merged.getHeaderArray()[1]);

    // With replaceHeaders, the earlier "A" is dropped and only the new map is kept.
    DLEPreferences replaced;
    replaced.setPreference(a);
    b.replaceHeaders = true;
    replaced.setPreference(b);
    EXPECT_EQ((std::map<std::string, std::string>{{"B", "2"}}), replaced.pref.customHeaders);
    ASSERT_EQ(1u, replaced.getHeaderArray().size());

    DLEPrefStruct none;
    none.replaceHeaders = true;
    // Replacing with an empty map clears both the map and the header array.
    replaced.setPreference(none);
    EXPECT_TRUE(replaced.pref.customHeaders.empty());
    EXPECT_TRUE(replaced.getHeaderArray().empty());

    // Merging overwrites an existing key.
    DLEPrefStruct a2;
    a2.customHeaders = {{"A", "9"}};
    merged.setPreference(a2);
    // operator[] is used only to read here; the key exists after the merge.
    EXPECT_EQ("9", merged.pref.customHeaders["A"]);
}

TEST(DLEPreferences, SplitUrl) {
    DLEPreferences p;
    // The path keeps no leading "/" ("pkgs/dxl/Setup.zip"), and the file name is its last
    // component, "Setup.zip".
    ASSERT_TRUE(p.splitUrl("https://cdn.example.test:8443/pkgs/dxl/Setup.zip"));
    EXPECT_EQ("https", p.scheme);
    EXPECT_EQ("cdn.example.test", p.host);
    EXPECT_EQ(8443u, p.port);
    EXPECT_EQ(1u, p.isHttps);
    EXPECT_EQ("pkgs/dxl/Setup.zip", p.path);
    EXPECT_EQ("Setup.zip", p.fileName);
    EXPECT_EQ("Setup.zip.prvdownload", p.tempFileName);

    ASSERT_TRUE(p.splitUrl("https://cdn.example.test/pkgs/dxl/Setup.zip"));
    EXPECT_EQ(443u, p.port);
    ASSERT_TRUE(p.splitUrl("http://h/f"));
    EXPECT_EQ(80u, p.port);
    EXPECT_EQ(0u, p.isHttps);
    EXPECT_EQ("f", p.fileName);

    // Text with no "://" and no "/" is taken whole as the host, with an empty scheme, path and
    // file name; the call still succeeds, and the empty name is rejected only later, by
    // initFromInput.
    ASSERT_TRUE(p.splitUrl("host.only"));
    EXPECT_EQ("", p.scheme);
    EXPECT_EQ("host.only", p.host);
    EXPECT_EQ("", p.path);
    EXPECT_EQ("", p.fileName);

    // A bracketed IPv6 host keeps its brackets, and the colons inside them are not read as a port
    // separator; only a colon after "]" starts the port.
    ASSERT_TRUE(p.splitUrl("http://[::1]:8081/f"));
    EXPECT_EQ("[::1]", p.host);
    EXPECT_EQ(8081u, p.port);
    ASSERT_TRUE(p.splitUrl("http://[::1]/f"));
    EXPECT_EQ("[::1]", p.host);
    EXPECT_EQ(80u, p.port);

    // Rejected: an empty URL, a port that is not a number, a port above 65535 (70000), and an
    // empty port after ":".
    EXPECT_FALSE(p.splitUrl(""));
    EXPECT_FALSE(p.splitUrl("http://h:notaport/f"));
    EXPECT_FALSE(p.splitUrl("http://h:70000/f"));
    EXPECT_FALSE(p.splitUrl("http://h:/f"));
}

TEST(DLEPreferences, InitFromInput) {
    DLEInputStruct in;
    // The segment size of 1000 in the input's preferences goes through the same merge and comes
    // out as 65536. The folder "/tmp/x" gains a trailing "/".
    in.serverFullPath = "http://127.0.0.1:8080/a/b/file.bin";
    in.targetFolder = "/tmp/x";
    in.reservedFlag = true;
    // Flags taken from the input replace the defaults: resume off, and reservedFlag stored as
    // inputFlag.
    in.useResumeFile = false;
    in.preferences.segmentSize = 1000;
    DLEPreferences p;
    ASSERT_TRUE(p.initFromInput(in));
    EXPECT_EQ("/tmp/x/", p.targetFolder);
    EXPECT_EQ("file.bin", p.fileName);
    EXPECT_EQ("file.bin.prvdownload", p.tempFileName);
    EXPECT_EQ(in.serverFullPath, p.serverPath);
    EXPECT_EQ(8080u, p.port);
    EXPECT_EQ(65536u, p.pref.segmentSize);
    EXPECT_FALSE(p.useResumeFile);
    EXPECT_TRUE(p.inputFlag);
    EXPECT_EQ("Skyloom", p.userAgent);

    // A given target file name takes the place of the URL's "file.bin". The cleared folder stays
    // empty and gets no "/", and a non-empty user agent replaces the default.
    in.targetFileName = "given.dat";
    in.targetFolder.clear();
    in.userAgent = "Agent/1";
    DLEPreferences q;
    ASSERT_TRUE(q.initFromInput(in));
    EXPECT_EQ("", q.targetFolder);
    EXPECT_EQ("given.dat", q.fileName);
    EXPECT_EQ("given.dat.prvdownload", q.tempFileName);
    EXPECT_EQ("Agent/1", q.userAgent);
}

// A name counts only if it is one plain component: not empty, not "." or "..", and without "/".
// The client's name is preferred over the URL's, so a bad URL name ("..") is fine when the client
// gives "ok.bin", but an empty URL fails whatever name is given.
TEST(DLEPreferences, FileNameMustBeOnePlainComponent) {
    struct {
        const char* url;
        const char* name;
        bool ok;
    } cases[] = {
        {"http://h", "", false},   // no "/" after the host
        {"http://h/", "", false},  // empty name in the URL
        {"http://h/a/..", "", false},      {"http://h/a/.", "", false},
        {"http://h", "ok.bin", true},  // the client's name will do
        {"http://h/a/..", "ok.bin", true}, {"http://h/f", "../escape", false},
        {"http://h/f", "sub/name", false}, {"http://h/f", "..", false},
        {"http://h/f", ".", false},        {"", "ok.bin", false},
    };
    for (const auto& c : cases) {
        DLEInputStruct in;
        in.serverFullPath = c.url;
        in.targetFileName = c.name;
        DLEPreferences p;
        EXPECT_EQ(c.ok, p.initFromInput(in)) << c.url << " / " << c.name;
    }
    DLEInputStruct nul;
    nul.serverFullPath = "http://h/f";
    // The length-taking constructor keeps the embedded NUL, so the name is three bytes long; a
    // name holding a NUL is rejected.
    nul.targetFileName = std::string("a\0b", 3);
    DLEPreferences p;
    EXPECT_FALSE(p.initFromInput(nul));
}
