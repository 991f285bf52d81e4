// Test support: the entry point of a child process that a test starts by
// running its own test program again (with --gtest_filter naming the
// entry). Such an entry is registered as a test only in that child, whose
// environment names it in JRX_TEST_CHILD: the program's test list, and so
// what CTest runs and reports, holds only real tests, and no entry is ever
// reported as skipped. Header only.
//
//   JRX_CHILD_TEST(WriterChild, Lines) { ... }   // the child's work
//   childTestEnvironment("WriterChild.Lines")   // the parent's setting
//   childTestFilter("WriterChild.Lines")        // the parent's argument
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsupport {

constexpr char kChildTestVariable[] = "JRX_TEST_CHILD";

// "JRX_TEST_CHILD=<test>", for the environment of the child that runs
// `test` ("Suite.Name").
inline std::string childTestEnvironment(const std::string& test) {
    return std::string(kChildTestVariable) + "=" + test;
}

// The argument that makes the child run only `test`.
inline std::string childTestFilter(const std::string& test) {
    return "--gtest_filter=" + test;
}

// Registers `body` as the test suite.name when this process's environment
// names it; true when it did.
inline bool registerChildTest(const char* suite, const char* name, const char* file, int line, void (*body)()) {
    const char* wanted = std::getenv(kChildTestVariable);
    if (wanted == nullptr || std::string(suite) + "." + name != wanted) return false;
    class Entry : public ::testing::Test {
    public:
        explicit Entry(void (*run)()) : run_(run) {}
        void TestBody() override { run_(); }

    private:
        void (*run_)();
    };
    ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line, [body]() -> Entry* { return new Entry(body); });
    return true;
}

}  // namespace testsupport

// Defines the child entry suite.name; its body follows as a function body,
// in which the assertions of a TEST may be used.
#define JRX_CHILD_TEST(suite, name)                                                                       \
    static void suite##_##name##_ChildBody();                                                             \
    [[maybe_unused]] static const bool suite##_##name##_ChildRegistered =                                 \
        ::testsupport::registerChildTest(#suite, #name, __FILE__, __LINE__, &suite##_##name##_ChildBody); \
    static void suite##_##name##_ChildBody()
