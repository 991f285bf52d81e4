// Log lines, the message cut, the access-token filter, level markers and
// roll-over of the file log target.
#include "util/LogTargetDefault.h"

#include "platform/LoginSessions.h"
#include "platform/Settings.h"
#include "platform/Users.h"
#include "util/Logger.h"
#include "util/LoggingCore.h"
#include "testing/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex.h>
#include <sstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::readFile;

// POSIX extended regular expression match (std::regex trips GCC 12's
// uninitialised-use warnings).
bool matches(const std::string& text, const std::string& pattern) {
    // A pattern that fails to compile counts as no match. REG_NOSUB is set because only whether
    // the text matches is used. regfree runs only after a successful regcomp.
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

// Splits on '\n' with getline, which drops each newline and makes no empty last element when the
// text ends in one. So "a\nb\n" gives two lines, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// Each test gets a fresh temporary folder with a "home" folder inside it. Settings points
// users.home there, so default log folders and level marker files stay inside the temporary
// folder.
class LogTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("logtarget");
        ASSERT_FALSE(dir_.empty());
        home_ = dir_ + "/home";
        ASSERT_EQ(0, mkdir(home_.c_str(), 0755));
        // The default log folder (and the marker files) live under this home.
        platform::Settings::useValues({{"users.home", home_}});
    }
    void TearDown() override {
        // Reset the settings before removing the folder, so no later test keeps this home, console
        // user or system version.
        platform::Settings::useValues({});
        ASSERT_TRUE(testsupport::TempFolder::remove(dir_));
    }
    std::string dir_;
    std::string home_;
};

// The target's name and the logger's key are both "FMT", so the logger's lines reach this file.
// The debug call is expected to be dropped, leaving four lines.
TEST_F(LogTargetTest, LineFormatMatchesPattern) {
    quil::LogTargetDefault target("FMT");
    ASSERT_TRUE(target.setLogFile("fmt.log", dir_.c_str()));
    ASSERT_TRUE(quil::LoggingCore::getInstance()->addTarget(&target));
    quil::Logger logger("FMT", "", "SLD", "JRX", "WorkflowManager");
    logger.info("value %d and %s", 42, "text");
    logger.warn(nullptr, "warned");
    // Level 30 is printed as [INFO], and both NULL extra fields print empty.
    logger.log(30, nullptr, nullptr, "plain");
    logger.error("tag", "failed");
    logger.debug("not written at level 30");
    EXPECT_TRUE(quil::LoggingCore::getInstance()->removeTarget(&target));

    std::vector<std::string> got = lines(readFile(dir_ + "/fmt.log"));
    ASSERT_EQ(4u, got.size());
    // Every line starts with three two-digit date parts joined by '/', then hours, minutes and
    // seconds with a three-digit millisecond part, then " | ". After that come the level marker,
    // the four components, the two extra fields, a numeric field and the message.
    const std::string head = R"(^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \| )";
    EXPECT_TRUE(matches(
        got[0], head + R"(\[INFO\] \|  \| SLD \| JRX \| WorkflowManager \|  \|  \| [0-9]+ \| value 42 and text$)"))
        << got[0];
    EXPECT_TRUE(matches(got[1], head + R"(\[WARN\] \|  \| SLD \| JRX \| WorkflowManager \|  \|  \| [0-9]+ \| warned$)"))
        << got[1];
    EXPECT_TRUE(matches(got[2], head + R"(\[INFO\] \|  \| SLD \| JRX \| WorkflowManager \|  \|  \| [0-9]+ \| plain$)"))
        << got[2];
    // The tag given to error lands in extra field 1, right after the fourth component. Extra field
    // 2 stays empty.
    EXPECT_TRUE(
        matches(got[3], head + R"(\[ERROR\] \|  \| SLD \| JRX \| WorkflowManager \| tag \|  \| [0-9]+ \| failed$)"))
        << got[3];
}

// Shorthand for the process-wide router used by the rest of the tests.
quil::LoggingCore* core() {
    return quil::LoggingCore::getInstance();
}

// The 5000-character text is sent three ways. Through Logger's printf path it is cut to 4094
// characters. Through dispatchFormatted it is written whole, because no argument list is passed
// and the text counts as finished. "%d" and "%s" in such a finished text stay literal.
TEST_F(LogTargetTest, FormattedMessagesAreCutAt4094CharactersFinishedOnesAreNot) {
    quil::LogTargetDefault target("CUT");
    ASSERT_TRUE(target.setLogFile("cut.log", dir_.c_str()));
    ASSERT_TRUE(core()->addTarget(&target));
    quil::Logger logger("CUT");
    const std::string big(5000, 'x');
    logger.info("%s", big.c_str());
    core()->dispatchFormatted("CUT", 30, "", "", "", "", "", "", big.c_str(), 0);
    core()->dispatchFormatted("CUT", 30, "", "", "", "", "", "", "100%d done %s", 0);
    EXPECT_TRUE(core()->removeTarget(&target));
    std::vector<std::string> got = lines(readFile(dir_ + "/cut.log"));
    ASSERT_EQ(3u, got.size());
    // Takes the message as everything after the last " | ". This works only because none of these
    // messages contains " | ".
    auto message = [](const std::string& line) { return line.substr(line.rfind(" | ") + 3); };
    EXPECT_EQ(std::string(4094, 'x'), message(got[0]));
    EXPECT_EQ(big, message(got[1]));
    EXPECT_EQ("100%d done %s", message(got[2]));
}

// Each case is checked twice: directly with containsAccessToken, and through the log, where a hit
// turns the ERROR line into a fixed WARN line. The cases show the rule: ".eyJ" anywhere sets it
// off, matching is case-sensitive, and "eyJ" without a dot before it does not.
TEST_F(LogTargetTest, AccessTokensAreReplacedByAWarningLine) {
    struct Case {
        const char* message;
        bool replaced;
    } cases[] = {
        {"token eyJhbGciOi.eyJzdWIiOi.sig", true},  // two dot-joined parts
        {"header eyJhbGciOi only", false},          // no later ".eyJ"
        {"abc.eyJzdWIi", true},                     // ".eyJ" anywhere
        {".eyJ", true},
        {"eyJ.eyJ", true},
        {"a.eyJb then eyJ", true},
        {"EYJ.EYJ upper case", false},
        {"eyJ and later .eyX", false},
        {"plain text", false},
        {"", false},
    };
    quil::LogTargetDefault target("TOK");
    ASSERT_TRUE(target.setLogFile("tok.log", dir_.c_str()));
    ASSERT_TRUE(core()->addTarget(&target));
    quil::Logger logger("TOK");
    for (const Case& c : cases) {
        EXPECT_EQ(c.replaced, quil::LogTargetDefault::containsAccessToken(c.message)) << c.message;
        logger.error("tag", "%s", c.message);
    }
    EXPECT_TRUE(core()->removeTarget(&target));
    std::vector<std::string> got = lines(readFile(dir_ + "/tok.log"));
    // The empty message still gives a line, so there is exactly one line per case.
    ASSERT_EQ(sizeof cases / sizeof cases[0], got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (cases[i].replaced) {
            EXPECT_TRUE(matches(got[i], R"(\| \[WARN\] \|.* \| Found access/device token\. Log skipped\.$)")) << got[i];
        } else {
            EXPECT_TRUE(matches(got[i], R"(\| \[ERROR\] \|)")) << got[i];
            // For the empty message, the text after the last " | " is empty, which matches the
            // case.
            EXPECT_EQ(std::string(cases[i].message), got[i].substr(got[i].rfind(" | ") + 3));
        }
    }
}

// A marker file in home/Library/Logs can lower the requested level but never raise it. Worked
// cases: SLD.debug with 30 gives 20, with 10 stays 10. SLD.trace with 70 gives 10, and trace wins
// when both SLD markers exist. The markers are named after the log file "SLD.log" or the prefix
// "rzk", not the target name "MRK". Other names are ignored, and an SLD marker is found before any
// rzk one is consulted.
TEST_F(LogTargetTest, LevelMarkerFilesInTheDefaultLogFolder) {
    struct Case {
        std::vector<std::string> markers;
        int requested;
        int expected;
    } cases[] = {
        {{}, 40, 40},
        {{"SLD.trace"}, 70, 10},
        {{"SLD.trace", "SLD.debug"}, 50, 10},
        {{"SLD.debug"}, 30, 20},
        {{"SLD.debug"}, 21, 20},
        {{"SLD.debug"}, 20, 20},
        {{"SLD.debug"}, 10, 10},
        {{"SLD.debug", "rzk.trace"}, 20, 20},  // the search stops at SLD.debug
        {{"rzk.trace"}, 50, 10},
        {{"rzk.debug"}, 40, 20},
        {{"rzk.debug"}, 15, 15},
        {{"OTHER.trace"}, 40, 40},
    };
    const std::string logs = home_ + "/Library/Logs";
    // mkdir -p creates both Library and Logs. The path is quoted for the shell.
    ASSERT_EQ(0, system(("mkdir -p '" + logs + "'").c_str()));
    for (const Case& c : cases) {
        // A temporary ofstream creates an empty marker file and closes it at once.
        for (const std::string& m : c.markers) std::ofstream(logs + "/" + m) << "";
        quil::LogTargetDefault target("MRK");
        ASSERT_TRUE(target.setLogFile("SLD.log", dir_.c_str()));
        target.setLevel(c.requested);
        EXPECT_EQ(c.expected, target.getLevel()) << c.requested << " with " << c.markers.size();
        // Markers are removed after each case, and each case builds a new target, so no case sees
        // an earlier case's markers.
        for (const std::string& m : c.markers) unlink((logs + "/" + m).c_str());
    }
    // A folder named like a marker is not a marker.
    ASSERT_EQ(0, mkdir((logs + "/SLD.trace").c_str(), 0755));
    quil::LogTargetDefault target("MRK");
    ASSERT_TRUE(target.setLogFile("SLD.log", dir_.c_str()));
    target.setLevel(40);
    EXPECT_EQ(40, target.getLevel());
}

// Writes exactly size bytes of 'a' in 64 KiB blocks. Size 0 leaves an empty, truncated file.
void writeBytes(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(65536, 'a');
    while (size > 0) {
        size_t n = size < block.size() ? size : block.size();
        out.write(block.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// Returns -1 when stat fails, so a missing file never compares equal to an expected size of 0.
off_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sorted, without "." and "..", so results can be compared with vectors whatever order readdir
// gives.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// 10485760 is 10 * 1024 * 1024. One byte below it, opening leaves SLD.log untouched. At exactly
// that size, opening moves the whole file to an archive "SLD <date> <time>.log" and starts an
// empty SLD.log. Each size gets its own subfolder so the two runs don't mix.
TEST_F(LogTargetTest, RollsOverAtExactly10MiBAndNotOneByteBefore) {
    for (size_t size : {size_t{10485759}, size_t{10485760}}) {
        const std::string sub = dir_ + "/roll" + std::to_string(size);
        ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
        writeBytes(sub + "/SLD.log", size);
        quil::LogTargetDefault target("ROLL");
        ASSERT_TRUE(target.setLogFile("SLD.log", sub.c_str()));
        ASSERT_TRUE(core()->addTarget(&target));  // open runs the check
        EXPECT_TRUE(core()->removeTarget(&target));
        std::vector<std::string> names = filesIn(sub);
        if (size < 10485760) {
            EXPECT_EQ(std::vector<std::string>{"SLD.log"}, names);
            EXPECT_EQ(static_cast<off_t>(size), fileSize(sub + "/SLD.log"));
        } else {
            ASSERT_EQ(2u, names.size());
            EXPECT_EQ(0, fileSize(sub + "/SLD.log"));
            // The two names are the live log and the archive; the other one is taken without
            // relying on sort order.
            const std::string archive = names[0] == "SLD.log" ? names[1] : names[0];
            EXPECT_TRUE(matches(archive, R"(^SLD [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}-[0-9]{2}-[0-9]{2}\.log$)"))
                << archive;
            EXPECT_EQ(static_cast<off_t>(size), fileSize(sub + "/" + archive));
        }
    }
}

// The target opens on a new, empty log, which is then filled to exactly the limit. Two lines
// stamped an hour later follow. Per the expectations, "first" is still appended to the oversized
// file, the roll-over then happens, and the new log holds only "second".
TEST_F(LogTargetTest, HourlyCheckRollsOverAndNeverOverwritesAnEarlierArchive) {
    const std::string path = dir_ + "/SLD.log";
    quil::LogTargetDefault target("HOUR");
    ASSERT_TRUE(target.setLogFile("SLD.log", dir_.c_str()));
    ASSERT_TRUE(core()->addTarget(&target));
    // Archives of this second and the next already exist: they must survive.
    const time_t now = time(nullptr);
    // rolledOverName has one-second resolution. Archives for this second and the next are made in
    // advance, so the roll-over must pick another free name, and both files must keep "earlier\n".
    for (time_t t : {now, now + 1}) std::ofstream(quil::LogTargetDefault::rolledOverName(path, t)) << "earlier\n";
    writeBytes(path, 10485760);
    // Line times are milliseconds since the epoch, as the *1000 shows; this one is an hour from
    // now.
    const int64_t later = (static_cast<int64_t>(now) + 3600) * 1000;
    core()->dispatchFormatted("HOUR", 30, "", "", "", "", "", "", "first", later);
    EXPECT_GT(fileSize(path), 10485760);  // no check yet: the hour is counted from the last line
    core()->dispatchFormatted("HOUR", 30, "", "", "", "", "", "", "second", later);
    EXPECT_TRUE(core()->removeTarget(&target));
    std::vector<std::string> got = lines(readFile(path));
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("| second"));
    std::vector<std::string> names = filesIn(dir_);
    int earlier = 0, big = 0;
    for (const std::string& n : names) {
        // Skip the live log and the fixture's home folder.
        if (n == "SLD.log" || n == "home") continue;
        std::string full = dir_ + "/" + n;
        if (readFile(full) == "earlier\n")
            ++earlier;
        else if (fileSize(full) > 10485760)
            ++big;
    }
    // Both archives made in advance are intact. Exactly one archive holds the 10485760 bytes plus
    // the "first" line.
    EXPECT_EQ(2, earlier);
    EXPECT_EQ(1, big);
}

// A path whose last component has no extension gets " <date> <time>.log" appended. The dot in the
// folder "b.d" is not taken as the extension. With "SLD.log", the ".log" is replaced. Time 0 still
// gives ten and eight date and time characters.
TEST_F(LogTargetTest, RollOverNameWithoutExtension) {
    EXPECT_TRUE(matches(quil::LogTargetDefault::rolledOverName("/a/b.d/plain", 0),
                        R"(^/a/b\.d/plain [0-9-]{10} [0-9-]{8}\.log$)"));
    EXPECT_TRUE(
        matches(quil::LogTargetDefault::rolledOverName("/a/SLD.log", 0), R"(^/a/SLD [0-9-]{10} [0-9-]{8}\.log$)"));
}

// At level 50, the level 60 write before addTarget is lost because the target is not open yet.
// Then warn (40) is dropped, while error (50) and fatal (60) are written. A null va_list pointer
// means the text is written as given.
TEST_F(LogTargetTest, NothingIsWrittenBelowTheLevelOrWhileClosed) {
    quil::LogTargetDefault target("LVL");
    ASSERT_TRUE(target.setLogFile("lvl.log", dir_.c_str()));
    target.setLevel(50);
    va_list* none = nullptr;
    target.write(60, "", "", "", "", "", "", "while closed", none, 0);
    ASSERT_TRUE(core()->addTarget(&target));
    quil::Logger logger("LVL");
    logger.warn("", "below");
    logger.error("", "at");
    logger.fatal("", "above");
    EXPECT_TRUE(core()->removeTarget(&target));
    std::vector<std::string> got = lines(readFile(dir_ + "/lvl.log"));
    ASSERT_EQ(2u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("| at"));
    EXPECT_NE(std::string::npos, got[1].find("| above"));
}

TEST_F(LogTargetTest, ThreadFieldIsEmptyOnOldSystemsButItsSeparatorStays) {
    // Reporting system version 10.5.8 makes a newly built target hide the thread field.
    platform::Settings::useValues({{"users.home", home_}, {"system.version", "10.5.8"}});
    quil::LogTargetDefault target("OLD");
    EXPECT_FALSE(target.showsThreadId());
    ASSERT_TRUE(target.setLogFile("old.log", dir_.c_str()));
    ASSERT_TRUE(core()->addTarget(&target));
    quil::Logger("OLD", "a", "b", "c", "d").log(30, "e", "f", "msg");
    EXPECT_TRUE(core()->removeTarget(&target));
    std::vector<std::string> got = lines(readFile(dir_ + "/old.log"));
    ASSERT_EQ(1u, got.size());
    // The thread field is empty but keeps its separators, so the line shows " | f |  | msg".
    EXPECT_TRUE(matches(got[0], R"( \| a \| b \| c \| d \| e \| f \|  \| msg$)")) << got[0];
    platform::Settings::useValues({{"users.home", home_}, {"system.version", "10.6.0"}});
    // A target built after the version becomes 10.6.0 shows the thread field again.
    EXPECT_TRUE(quil::LogTargetDefault("NEW").showsThreadId());
}

// A file name with a slash is refused and disables the target, so addTarget also fails when it
// tries to open it. A missing folder is refused too. A valid call on the same target enables it
// again.
TEST_F(LogTargetTest, BadFileNamesAndMissingFoldersDisableTheTarget) {
    quil::LogTargetDefault target("BAD");
    EXPECT_FALSE(target.setLogFile("sub/x.log", dir_.c_str()));
    EXPECT_FALSE(target.isEnabled());
    EXPECT_FALSE(core()->addTarget(&target));
    EXPECT_FALSE(target.setLogFile("x.log", (dir_ + "/missing").c_str()));
    EXPECT_TRUE(target.setLogFile("x.log", dir_.c_str()));
    EXPECT_TRUE(target.isEnabled());
}

TEST_F(LogTargetTest, DefaultFolderAndFileAreCreatedReadableNotWorldWritable) {
    quil::LogTargetDefault target("DEF");
    // A NULL folder selects home/Library/Logs, which open creates along with the file. The checks
    // expect 0755 folders and a 0644 file.
    ASSERT_TRUE(target.setLogFile("def.log", nullptr));
    EXPECT_EQ(home_ + "/Library/Logs/def.log", target.getFullPath());
    ASSERT_TRUE(core()->addTarget(&target));
    EXPECT_TRUE(core()->removeTarget(&target));
    struct stat st;
    ASSERT_EQ(0, stat((home_ + "/Library").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, stat((home_ + "/Library/Logs").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(target.getFullPath().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

// An elevated process hands what it creates in the console user's home to
// that user, and follows no link that the user could have planted there.
TEST_F(LogTargetTest, ElevatedCreatesForTheConsoleUserAndFollowsNoPlantedLink) {
    // Runs only as root. Home is handed to "nobody", who is named as the console user. Every
    // folder and file that open creates must then belong to nobody.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    uid_t uid;
    gid_t gid;
    ASSERT_TRUE(platform::Users::uidOf("nobody", uid, gid));
    ASSERT_EQ(0, chown(home_.c_str(), uid, gid));
    platform::Settings::useValues({{"users.home", home_}, {"users.console_user", "nobody"}});
    {
        quil::LogTargetDefault target("OWN");
        ASSERT_TRUE(target.setLogFile("own.log", nullptr));
        ASSERT_TRUE(core()->addTarget(&target));
        EXPECT_TRUE(core()->removeTarget(&target));
        struct stat st;
        for (const std::string& p : {home_ + "/Library", home_ + "/Library/Logs", home_ + "/Library/Logs/own.log"}) {
            ASSERT_EQ(0, stat(p.c_str(), &st)) << p;
            EXPECT_EQ(uid, st.st_uid) << p;
        }
    }
    // A link planted as the log file, and a linked folder, are refused.
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep\n";
    const std::string logs = home_ + "/Library/Logs";
    // A symbolic link planted as the log file is refused, and the file it points to keeps
    // "keep\n".
    ASSERT_EQ(0, symlink(victim.c_str(), (logs + "/evil.log").c_str()));
    quil::LogTargetDefault evil("EVIL");
    EXPECT_FALSE(evil.setLogFile("evil.log", logs.c_str()));
    ASSERT_EQ(0, mkdir((dir_ + "/elsewhere").c_str(), 0755));
    // A linked folder is refused both as the log folder and as a step in createLogFolder, and
    // nothing is created behind it.
    ASSERT_EQ(0, symlink((dir_ + "/elsewhere").c_str(), (logs + "/linked").c_str()));
    quil::LogTargetDefault linked("LINK");
    EXPECT_FALSE(linked.setLogFile("x.log", (logs + "/linked").c_str()));
    EXPECT_FALSE(quil::LogTargetBase::createLogFolder(logs + "/linked/deeper"));
    EXPECT_EQ("keep\n", readFile(victim));
    EXPECT_EQ(std::vector<std::string>{}, filesIn(dir_ + "/elsewhere"));
}

// What stands at a log path may have been put there by another user: only a
// plain file with one name, of root, this user or the console user, is
// written; anything else is refused at once and the program goes on without
// that log.
TEST_F(LogTargetTest, OnlyAPlainFileWithOneNameIsWrittenAsTheLog) {
    // A FIFO: opening it for writing would wait for a reader. Should the open
    // wait, a reader comes after a minute, so that the test ends (and fails)
    // rather than hangs.
    const std::string fifo = dir_ + "/fifo.log";
    // The helper thread waits up to 60 s for "returned". If setLogFile is still stuck opening the
    // FIFO by then, the thread opens it for reading without blocking and holds it for a second.
    // That lets the stuck open finish, so the test reaches its assertion and fails instead of
    // hanging. If "returned" is set in time, the predicate is true and the thread leaves the FIFO
    // alone.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread unblocker([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return returned; })) return;
        int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (fd >= 0) close(fd);
    });
    quil::LogTargetDefault target("FIFO");
    const bool accepted = target.setLogFile("fifo.log", dir_.c_str());
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex so the helper's predicate cannot miss it; notify runs after the lock
        // is released.
        returned = true;
    }
    cv.notify_all();
    unblocker.join();
    ASSERT_FALSE(accepted) << "a FIFO was taken for the log";
    EXPECT_FALSE(core()->addTarget(&target));

    // A FIFO that somebody holds open for reading opens, and is refused.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    quil::LogTargetDefault read("FIFO2");
    EXPECT_FALSE(read.setLogFile("fifo.log", dir_.c_str()));
    close(reader);

    // A second name of another file: writing the log would write that file.
    const std::string other = dir_ + "/other";
    std::ofstream(other) << "keep\n";
    // The hard link gives the file a second name (link count 2), so it is refused and "other" is
    // not written.
    ASSERT_EQ(0, link(other.c_str(), (dir_ + "/linked.log").c_str()));
    quil::LogTargetDefault linked("HARD");
    EXPECT_FALSE(linked.setLogFile("linked.log", dir_.c_str()));
    EXPECT_EQ("keep\n", readFile(other));

    // The program goes on: a logger of a refused target writes nowhere.
    quil::Logger logger("FIFO", "", "SLD", "JRX", "Test");
    logger.info("nothing happens");

    // A plain file of this user is still used.
    std::ofstream(dir_ + "/plain.log") << "";
    quil::LogTargetDefault plain("PLAIN");
    EXPECT_TRUE(plain.setLogFile("plain.log", dir_.c_str()));
}

TEST_F(LogTargetTest, AnotherUsersFileIsNotWrittenAsTheLog) {
    // Needs root to give the file to "nobody".
    if (geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    uid_t nobody;
    gid_t nogroup;
    ASSERT_TRUE(platform::Users::uidOf("nobody", nobody, nogroup));
    const std::string path = dir_ + "/foreign.log";
    std::ofstream(path) << "theirs\n";
    ASSERT_EQ(0, chown(path.c_str(), nobody, nogroup));
    // No session at a seat here: the settings name the console user.
    struct NoSeatSession : platform::LoginSessions {
        // With no session at a seat, the console user comes from the settings, as the test says.
        bool activeUser(const std::string&, uid_t&) const override { return false; }
    } noSession;
    platform::Users::useLoginSessions(&noSession);
    // With root as the console user, nobody's file is refused. With nobody as the console user,
    // the same file is accepted. Neither target is added, so the content stays "theirs\n".
    platform::Settings::useValues({{"users.home", home_}, {"users.console_user", "root"}});
    quil::LogTargetDefault foreign("FOREIGN");
    EXPECT_FALSE(foreign.setLogFile("foreign.log", dir_.c_str()));
    // The same file is the console user's own log when they are the console
    // user.
    platform::Settings::useValues({{"users.home", home_}, {"users.console_user", "nobody"}});
    quil::LogTargetDefault own("OWNED");
    EXPECT_TRUE(own.setLogFile("foreign.log", dir_.c_str()));
    // Restore the default login sessions before the stack object goes out of scope.
    platform::Users::useLoginSessions(nullptr);
    EXPECT_EQ("theirs\n", readFile(path));
}

// In a folder another user can write, a file of root's at a log path may be
// one that user renamed there. Root writes it as its log only when it is a
// log (empty, or beginning with a log line, as root's own log of an earlier
// run does): then it is appended to and rolled over, and the archive keeps
// the log's owner and mode. Anything else is left as it is.
TEST_F(LogTargetTest, RootFilesInAUsersFolderAreWrittenOnlyWhenTheyAreLogs) {
    // The folder belongs to nobody. In each pass, root leaves a 0600 file of its own that does not
    // start with a log line: first the bare secret, then the secret padded with 's' to exactly the
    // roll-over size. Both must be refused without being opened for writing or rolled over.
    if (geteuid() != 0) GTEST_SKIP() << "only root can leave a file of root's in a user's folder";
    uid_t nobody;
    gid_t nogroup;
    ASSERT_TRUE(platform::Users::uidOf("nobody", nobody, nogroup));
    platform::Settings::useValues({{"users.home", home_}, {"users.console_user", "nobody"}});
    const std::string folder = dir_ + "/users";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, chown(folder.c_str(), nobody, nogroup));

    const std::string secret = "root-only secret text\n";
    for (size_t size : {secret.size(), size_t{10485760}}) {
        const std::string path = folder + "/secret.log";
        std::string content = secret;
        content.resize(size, 's');
        ASSERT_TRUE(testsupport::writeFile(path, content, 0600));
        struct stat before;
        ASSERT_EQ(0, lstat(path.c_str(), &before));
        quil::LogTargetDefault target("SECRET");
        EXPECT_FALSE(target.setLogFile("secret.log", folder.c_str())) << size;
        EXPECT_FALSE(core()->addTarget(&target)) << size;
        // The target was never registered, so this message must reach no file.
        core()->dispatchFormatted("SECRET", 30, "", "", "", "", "", "", "appended", 0);
        core()->removeTarget(&target);
        struct stat after;
        ASSERT_EQ(0, lstat(path.c_str(), &after));
        // Same inode, mode, owner and content, and no archive, show the file was neither written,
        // replaced nor renamed.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(0600u, after.st_mode & 07777);
        EXPECT_EQ(0u, after.st_uid);
        EXPECT_TRUE(readFile(path) == content) << size << ": the file was written";
        EXPECT_EQ((std::vector<std::string>{"secret.log"}), filesIn(folder)) << size;
        unlink(path.c_str());
    }

    // Root's own log of an earlier run, which only root may read.
    const std::string path = folder + "/SLD.log";
    // A root log of an earlier run: it starts with a line in the log format and is padded to
    // exactly the roll-over size, with mode 0640. Opening accepts it and rolls it over.
    std::string earlier = "06/12/26 10:36:32:123 | [INFO] | JRX | SLD | JRX | Test |  |  | 1 | earlier\n";
    earlier.resize(10485760, 'a');
    ASSERT_TRUE(testsupport::writeFile(path, earlier, 0640));
    quil::LogTargetDefault target("EARLIER");
    ASSERT_TRUE(target.setLogFile("SLD.log", folder.c_str()));
    ASSERT_TRUE(core()->addTarget(&target));  // open rolls it over
    core()->dispatchFormatted("EARLIER", 30, "", "", "", "", "", "", "appended", 0);
    EXPECT_TRUE(core()->removeTarget(&target));
    const std::vector<std::string> names = filesIn(folder);
    ASSERT_EQ(2u, names.size());
    const std::string archive = folder + "/" + (names[0] == "SLD.log" ? names[1] : names[0]);
    // The archive keeps the earlier content, root as owner and mode 0640. The new log gets the
    // same owner and mode and holds only "appended".
    EXPECT_TRUE(readFile(archive) == earlier);
    struct stat st;
    ASSERT_EQ(0, lstat(archive.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0640u, st.st_mode & 07777) << "the archive may be read by more than the log";
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    const std::vector<std::string> got = lines(readFile(path));
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("| appended"));
}

}  // namespace
