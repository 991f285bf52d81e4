// The command-line parser: which arguments become options and which are
// skipped with which log line.
#include "util/CommandLineParser.h"

#include "util/LibraryLog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Each line the hook received, as "<level> <component>: <text>"; cleared by SetUp.
std::vector<std::string> logged;
// Formats into a 1024-byte buffer, so longer messages would be cut; the two unnamed string
// arguments are ignored.
void hook(int level, const char*, const char* component, const char*, const char*, const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    logged.push_back(std::to_string(level) + " " + component + ": " + buf);
}

class CommandLineParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        logged.clear();
        // Routes the library log into the hook for every test; TearDown removes it so later tests
        // log as usual.
        utilSetLibraryLogHook(hook, nullptr);
    }
    void TearDown() override { utilSetLibraryLogHook(nullptr, nullptr); }
    // Builds a C-style argv ending in a null pointer, as a real one does; argc excludes that
    // terminator. The pointers stay valid because args lives until parse returns.
    bool parse(CommandLineParser& p, std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return p.parse(static_cast<int>(args.size()), argv.data());
    }
    // Counts level-50 lines, the level the parser uses for every skipped argument; since the level
    // is the first token, "50 " matches only that level.
    int errors() const {
        int n = 0;
        for (const std::string& l : logged) n += l.compare(0, 3, "50 ") == 0;
        return n;
    }
};

TEST_F(CommandLineParserTest, ArgumentTable) {
    // One argument with the option it should yield, or the error line it should log.
    struct Case {
        const char* argument;
        const char* key;  // NULL: skipped
        const char* value;
        const char* error;  // the level-50 line, NULL: none
    } cases[] = {
        {"--mode=update", "mode", "update", nullptr},
        {"--url=a=b", "url", "a=b", nullptr},
        {"--Path= spaced \"quoted\" ", "Path", " spaced \"quoted\" ", nullptr},
        {"-mode=update", nullptr, nullptr,
         "The \"--\" is not there for the argument. Every argument should have \"--\""},
        {"mode=update", nullptr, nullptr,
         "The \"--\" is not there for the argument. Every argument should have \"--\""},
        {"--mode", nullptr, nullptr, "The argument does not contain any \"=\""},
        {"--=x", nullptr, nullptr, "The argument key or value is empty for --=x"},
        {"--empty=", nullptr, nullptr, "The argument key or value is empty for --empty="},
        {"-psn_0_12345", nullptr, nullptr, nullptr},
        {"-psn=x", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // SetUp runs again so each case starts with an empty log, and a fresh parser keeps earlier
        // cases' options out.
        SetUp();
        CommandLineParser p;
        // argv[0] is never parsed, so only c.argument decides the outcome.
        ASSERT_TRUE(parse(p, {"/path/to/jrx", c.argument})) << c.argument;
        if (c.key) {
            std::string value;
            EXPECT_TRUE(p.getValue(c.key, value)) << c.argument;
            EXPECT_EQ(c.value, value) << c.argument;
            // Exactly one option, so nothing else was split off the argument.
            EXPECT_EQ(1u, p.getArguments().size());
        } else {
            EXPECT_TRUE(p.getArguments().empty()) << c.argument;
        }
        if (c.error) {
            // The info and debug lines for the same argument are below level 50, and the debug
            // line comes first, so the error is the last line.
            ASSERT_EQ(1, errors()) << c.argument;
            EXPECT_EQ(std::string("50 CommandLineParser: ") + c.error, logged.back()) << c.argument;
        } else {
            EXPECT_EQ(0, errors()) << c.argument;
        }
    }
}

TEST_F(CommandLineParserTest, FirstValueWinsAndKeysAreCaseSensitive) {
    CommandLineParser p;
    // "--Mode=c" is a separate key because map keys compare byte by byte.
    ASSERT_TRUE(parse(p, {"jrx", "--mode=a", "--mode=b", "--Mode=c"}));
    std::string value;
    ASSERT_TRUE(p.getValue("mode", value));
    EXPECT_EQ("a", value);
    ASSERT_TRUE(p.getValue("Mode", value));
    EXPECT_EQ("c", value);
    // "--mode=b" is the fourth argument line: its duplicate line follows it.
    bool found = false;
    for (const std::string& l : logged)
        found = found || l == "50 CommandLineParser: The argument mode already sepecified";
    EXPECT_TRUE(found);
    // Only the repeat of "mode" is an error; "--Mode=c" is accepted.
    EXPECT_EQ(1, errors());
    // A second parse adds keys not yet present.
    ASSERT_TRUE(parse(p, {"jrx", "--mode=z", "--silent=1"}));
    ASSERT_TRUE(p.getValue("mode", value));
    EXPECT_EQ("a", value);
    EXPECT_TRUE(p.hasKey("silent"));
    std::vector<std::string> keys;
    for (const auto& kv : p.getArguments()) keys.push_back(kv.first);
    // 'M' is 0x4D and 'm' is 0x6D, so "Mode" sorts first.
    EXPECT_EQ((std::vector<std::string>{"Mode", "mode", "silent"}), keys);  // byte order
}

TEST_F(CommandLineParserTest, ArgumentCounts) {
    CommandLineParser p;
    EXPECT_TRUE(parse(p, {"jrx"}));
    EXPECT_TRUE(p.getArguments().empty());
    // The first two lines are the info line (level 30) with the count and the debug line (level
    // 20) naming argv[0].
    EXPECT_EQ(
        "30 CommandLineParser: Parsing the command line provided. Number of command line "
        "arguments is 1",
        logged[0]);
    EXPECT_EQ(
        "20 CommandLineParser: First command line argument is jrx, Assuming the first "
        "argument to be executable address ignoring it.",
        logged[1]);
    // An empty list gives argc 0 and an argv holding only the null terminator, which parse
    // refuses.
    EXPECT_FALSE(parse(p, {}));
    EXPECT_EQ(
        "50 CommandLineParser: Argument count is zero. There should be at least one i.e. "
        "name of application.",
        logged.back());
    // The preset text shows that a miss leaves the output untouched.
    std::string value = "untouched";
    EXPECT_FALSE(p.getValue("missing", value));
    EXPECT_EQ("untouched", value);
    EXPECT_FALSE(p.hasKey("missing"));
}

}  // namespace
