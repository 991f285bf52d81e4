/*
 * Tests PropertyList on an in-memory list holding each value type, on inputs that must be refused,
 * and on a FIFO standing where a file is expected. Parsed values are checked through stringForKey
 * and valueForKey, and every refusal must leave a non-empty reason in error. The FIFO test calls
 * readFile on the main thread while a second thread watches whether it returns by itself.
 */
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A dictionary root with one entry of each type, plus an array whose first item is a nested
// dictionary and second a bare string, so lookups are also checked one level down.
const char kInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>\n"
    "  <key>CFBundleExecutable</key><string>SLD</string>\n"
    "  <key>CFBundleVersion</key><string>4.2.0.211</string>\n"
    "  <key>Count</key><integer>-12</integer>\n"
    "  <key>Ratio</key><real>0.5</real>\n"
    "  <key>On</key><true/>\n"
    "  <key>Blob</key><data>aGVsbG8=</data>\n"
    "  <key>When</key><date>2026-01-01T00:00:00Z</date>\n"
    "  <key>images</key><array><dict><key>image-path</key><string>/a.dmg</string></dict>"
    "<string>x</string></array>\n"
    "</dict></plist>\n";

TEST(PropertyListTest, ReadsEveryValueType) {
    std::string error;
    std::unique_ptr<platform::PropertyList> plist = platform::PropertyList::parse(kInfo, error);
    ASSERT_TRUE(plist) << error;
    ASSERT_EQ(platform::PropertyList::kDictionary, plist->type);
    std::string version;
    EXPECT_TRUE(plist->stringForKey("CFBundleVersion", version));
    EXPECT_EQ("4.2.0.211", version);
    // The key exists but holds an integer, so stringForKey still reports false.
    EXPECT_FALSE(plist->stringForKey("Count", version));  // not a string
    EXPECT_FALSE(plist->stringForKey("Missing", version));
    EXPECT_EQ(-12, plist->valueForKey("Count")->integer);
    EXPECT_DOUBLE_EQ(0.5, plist->valueForKey("Ratio")->real);
    EXPECT_TRUE(plist->valueForKey("On")->boolean);
    // A data entry's decoded bytes are read through text.
    EXPECT_EQ("hello", plist->valueForKey("Blob")->text);
    EXPECT_EQ(platform::PropertyList::kDate, plist->valueForKey("When")->type);
    const platform::PropertyList* images = plist->valueForKey("images");
    ASSERT_NE(nullptr, images);
    ASSERT_EQ(2u, images->items.size());
    std::string imagePath;
    EXPECT_TRUE(images->items[0]->stringForKey("image-path", imagePath));
    EXPECT_EQ("/a.dmg", imagePath);
    EXPECT_EQ(nullptr, images->valueForKey("x"));  // an array has no keys
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
    // Each case breaks a different rule: a key with no value, a value with no key, a non-numeric
    // integer, bad data text, an unknown element, two root values, a wrong root element, unclosed
    // elements, and a DOCTYPE declaring an external entity, which must be refused rather than
    // expanded.
    const char* cases[] = {
        "<plist><dict><key>a</key></dict></plist>",  // key without value
        "<plist><dict><string>a</string><string>b</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><data>!!</data></plist>",
        "<plist><what/></plist>",
        "<plist><string>a</string><string>b</string></plist>",  // two roots
        "<notplist/>",
        "<plist><dict>",
        ("<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string>"
         "</plist>"),
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(platform::PropertyList::parse(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string error;
    EXPECT_FALSE(platform::PropertyList::readFile("/nonexistent/Info.plist", error));
    EXPECT_FALSE(error.empty());
}

// A FIFO in place of a bundle's property list is refused at once: should the
// read wait for a writer, one comes after a minute and the test fails.
TEST(PropertyListTest, AFifoIsRefusedWithoutWaiting) {
    char tmpl[] = "/tmp/jrx-plist-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string fifo = std::string(tmpl) + "/Info.plist";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> hadToUnblock{false};
    std::thread unblocker([&] {
        // Up to 6000 steps of 10 ms, about 60 seconds, ending early once readFile has returned.
        for (int i = 0; i < 6000 && !returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned.load()) return;
        hadToUnblock = true;
        // Opening the write end releases a reader blocked opening the FIFO; O_NONBLOCK keeps this
        // open from blocking itself.
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    });
    std::string error;
    const bool read = platform::PropertyList::readFile(fifo, error) != nullptr;
    returned = true;
    // Joined before cleanup so the thread never opens a FIFO that has already been removed.
    unblocker.join();
    unlink(fifo.c_str());
    rmdir(tmpl);
    EXPECT_FALSE(read);
    EXPECT_FALSE(hadToUnblock.load());
    // The reason must name the path and the exact kind of refusal.
    EXPECT_EQ(error, "cannot read " + fifo + ": not a regular file");
}

}  // namespace
