// The log router: registration rules, delivery to every target of a key,
// the library log rule, and registration racing with logging threads.
// ctest-labels: unit concurrency
#include "util/LoggingCore.h"

#include "util/LibraryLog.h"
#include "util/LogTargetBase.h"
#include "util/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A target that records what it is given, in memory.
class RecordingTarget : public quil::LogTargetBase {
public:
    // With openOk false, every open fails, so a test can check that addTarget refuses a target
    // whose open fails.
    explicit RecordingTarget(const char* name, bool openOk = true) : openOk_(openOk) { setName(name); }
    bool openFile(int&) override { return true; }
    // Counts each open: addTarget opens a target again on every call, even one already filed, so
    // two adds give 2.
    bool open() override {
        ++opens;
        isOpen_ = openOk_;
        return openOk_;
    }
    bool close() override {
        ++closes;
        isOpen_ = false;
        return true;
    }
    // Builds one line as level|c1|c2|c3|c4|e1|e2|text. A NULL args marks a finished message, which
    // is printed through %s so any % in it stays as written. Text past 8191 characters is cut.
    bool write(int level, const char* c1, const char* c2, const char* c3, const char* c4, const char* e1,
               const char* e2, const char* format, va_list* args, int64_t timeMs) override {
        char buf[8192];
        if (args)
            vsnprintf(buf, sizeof buf, format, *args);
        else
            snprintf(buf, sizeof buf, "%s", format);
        // Formatting runs outside the lock and only the appends are serialized, because several
        // logging threads may write at once.
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back(std::to_string(level) + "|" + c1 + "|" + c2 + "|" + c3 + "|" + c4 + "|" + e1 + "|" + e2 + "|" +
                        buf);
        // Records the time stamp as passed: 0 from a logger's vlog, the caller's value from
        // dispatchFormatted.
        times.push_back(timeMs);
        return true;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::vector<std::string> lines;
    std::vector<int64_t> times;

private:
    std::mutex mutex_;
    bool openOk_;
};

quil::LoggingCore* core() {
    return quil::LoggingCore::getInstance();
}

// The message "lost 1" goes out before any target is filed under RC1 and is dropped. Later
// messages reach both targets in the same order. The expected lines show the levels trace 10,
// debug 20, info 30, warn 40, error 50 and fatal 60, a NULL component as an empty field, and the
// warn/error/fatal tag in the first extra field.
TEST(LoggingCoreTest, LoggerBeforeTargetAndTwoTargetsInRegistrationOrder) {
    quil::Logger logger("RC1", "a", nullptr, "c", "d");
    logger.info("lost %d", 1);
    RecordingTarget first("RC1"), second("RC1");
    ASSERT_TRUE(core()->addTarget(&first));
    ASSERT_TRUE(core()->addTarget(&second));
    // Each target walks its own copy of the arguments.
    logger.info("kept %s %d", "text", 2);
    logger.warn(nullptr, "w");
    logger.log(30, nullptr, nullptr, "l");
    logger.error("tag", "e");
    logger.fatal("t2", "f");
    logger.trace("t");
    logger.debug("d");
    logger.info(nullptr);  // a NULL format does nothing
    std::vector<std::string> expected = {
        "30|a||c|d|||kept text 2", "40|a||c|d|||w", "30|a||c|d|||l", "50|a||c|d|tag||e",
        "60|a||c|d|t2||f",         "10|a||c|d|||t", "20|a||c|d|||d"};
    EXPECT_EQ(expected, first.snapshot());
    EXPECT_EQ(expected, second.snapshot());
    EXPECT_EQ(0, first.times[0]);  // vlog passes 0: now
    EXPECT_TRUE(core()->removeTarget(&first));
    EXPECT_TRUE(core()->removeTarget(&second));
    // After both removals the logger still runs but nothing reaches the removed targets, so the
    // count stays at 7.
    logger.info("after");
    EXPECT_EQ(expected.size(), first.snapshot().size());
}

TEST(LoggingCoreTest, RegistrationCountsAndRemoval) {
    RecordingTarget t("RC2");
    EXPECT_FALSE(core()->addTarget(nullptr));
    EXPECT_FALSE(core()->removeTarget(nullptr));
    ASSERT_TRUE(core()->addTarget(&t));
    ASSERT_TRUE(core()->addTarget(&t));
    EXPECT_EQ(2, t.opens.load());  // opened again, not counted again
    EXPECT_EQ(1, t.getUseCount());
    EXPECT_EQ(1u, core()->targetCount("RC2"));
    // Removal drops the use count to 0, so the target is closed exactly once.
    EXPECT_TRUE(core()->removeTarget(&t));
    EXPECT_EQ(1, t.closes.load());
    EXPECT_EQ(0, t.getUseCount());
    // The name stays filed: a target not in its list is refused.
    RecordingTarget stranger("RC2");
    EXPECT_FALSE(core()->removeTarget(&stranger));
    RecordingTarget unknown("RC2-never-filed");
    // A name never filed at all counts as nothing to remove and gives true.
    EXPECT_TRUE(core()->removeTarget(&unknown));
    // A target whose open fails is not registered.
    RecordingTarget broken("RC2b", false);
    EXPECT_FALSE(core()->addTarget(&broken));
    EXPECT_EQ(0u, core()->targetCount("RC2b"));
}

TEST(LoggingCoreTest, FinishedMessagesAreVerbatimWithTheirTimeStamp) {
    RecordingTarget t("RC3");
    ASSERT_TRUE(core()->addTarget(&t));
    // Neither 50%d nor %s is expanded, and the time stamp 1234567 reaches the target unchanged.
    core()->dispatchFormatted("RC3", 40, "1", "2", "3", "4", "x", "y", "50%d %s", 1234567);
    core()->dispatchFormatted(nullptr, 40, "", "", "", "", "", "", "dropped", 0);
    core()->dispatchFormatted("RC3", 40, "", "", "", "", "", "", nullptr, 0);
    // The NULL-key and NULL-message calls are both dropped, leaving one line.
    ASSERT_EQ(1u, t.snapshot().size());
    EXPECT_EQ("40|1|2|3|4|x|y|50%d %s", t.lines[0]);
    EXPECT_EQ(1234567, t.times[0]);
    EXPECT_TRUE(core()->removeTarget(&t));
}

std::vector<std::string> hookLines;
void hook(int level, const char* module, const char* component, const char* t3, const char* t4, const char* format,
          ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // Records the hook's module and component fields. In the expected line, module is QUILUtils
    // and the last two text fields are empty.
    hookLines.push_back(std::to_string(level) + "|" + module + "|" + component + "|" + t3 + "|" + t4 + "|" + buf);
}

// Traces where utilLibraryLog sends a message. With no logger and no hook it is dropped, and an
// explicit logger takes it. A set hook takes a logger-less message in place of the hook's logger.
// With the hook cleared but a logger set, that logger takes it, and the component lands in the
// second extra field.
TEST(LoggingCoreTest, LibraryLogRule) {
    RecordingTarget t("RC4");
    ASSERT_TRUE(core()->addTarget(&t));
    quil::Logger given("RC4");
    utilLibraryLog(nullptr, 50, "XMLParser", "dropped %d", 1);  // no hook set
    utilLibraryLog(&given, 40, "XMLParser", "through logger %d", 2);
    utilSetLibraryLogHook(hook, &given);
    utilLibraryLog(nullptr, 50, "NativeLibrary", "through callback %d", 3);
    utilSetLibraryLogHook(nullptr, &given);
    utilLibraryLog(nullptr, 20, "Events", "through global %d", 4);
    // Clears both so later tests start with no hook and no global logger.
    utilSetLibraryLogHook(nullptr, nullptr);
    EXPECT_EQ((std::vector<std::string>{"40||||||XMLParser|through logger 2", "20||||||Events|through global 4"}),
              t.snapshot());
    EXPECT_EQ((std::vector<std::string>{"50|QUILUtils|NativeLibrary|||through callback 3"}), hookLines);
    EXPECT_TRUE(core()->removeTarget(&t));
}

// A subclass that replaces vlog receives every message.
class CountingLogger : public quil::Logger {
public:
    CountingLogger() : quil::Logger("RC5") {}
    // Every level method reaches this override, so trace, warn and log give a count of 3 with no
    // target filed under RC5.
    void vlog(int, const char*, const char*, const char*, va_list) override { ++count; }
    int count = 0;
};

TEST(LoggingCoreTest, SubclassDeletedThroughBasePointerAndSeesEveryMessage) {
    CountingLogger* counting = new CountingLogger();
    quil::Logger* base = counting;
    base->trace("a");
    base->warn("t", "b");
    base->log(30, "", "", "c");
    EXPECT_EQ(3, counting->count);
    delete base;  // virtual destructor: no leak or mismatch under ASan
}

// Targets are added and removed while other threads log under the same key.
TEST(LoggingCoreTest, RegistrationRacesWithLoggingThreads) {
    // Four writers log on RC6 without pause while the main thread files and removes two stack
    // targets 300 times.
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&stop, i] {
            quil::Logger logger("RC6", "w", nullptr, nullptr, nullptr);
            while (!stop.load()) logger.info("writer %d %s", i, "message");
        });
    }
    for (int round = 0; round < 300; ++round) {
        // The targets die at the closing brace of each round. This works only because every write
        // into them has ended by the time removal returns.
        RecordingTarget a("RC6"), b("RC6");
        ASSERT_TRUE(core()->addTarget(&a));
        ASSERT_TRUE(core()->addTarget(&b));
        std::this_thread::yield();
        EXPECT_TRUE(core()->removeTarget(&a));
        EXPECT_TRUE(core()->removeTarget(&b));
        // Once removed, the targets may be destroyed: nobody writes to them any
        // more.
        for (const std::string& line : a.snapshot()) ASSERT_EQ(0u, line.find("30|w||||||writer ")) << line;
    }
    // Writers stop only after all rounds, so every round runs against live logging.
    stop = true;
    for (std::thread& t : writers) t.join();
}

}  // namespace
