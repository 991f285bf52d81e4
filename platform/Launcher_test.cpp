#include "platform/Launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(JRX_TEST_TMP, 0755);
        dir_ = std::string(JRX_TEST_TMP) + "/launcher-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&dir_[0]));
        // A descriptor held without close-on-exec, as a library might leave one.
        leaked_ = fcntl(0, F_DUPFD, 57);
        ASSERT_GE(leaked_, 57);
    }
    void TearDown() override {
        if (leaked_ >= 0) close(leaked_);
        ASSERT_EQ(0, std::system(("rm -rf '" + dir_ + "'").c_str()));
    }

    // A program that reports into `result` whether the descriptor reached it
    // and exits with 9 when it did.
    std::string probe(const std::string& result) {
        const std::string path = dir_ + "/probe";
        std::ofstream out(path);
        out << "#!/bin/sh\n"
            << "if [ -e /proc/self/fd/" << leaked_ << " ]; then echo inherited > '" << result << "'; exit 9; fi\n"
            << "echo clean > '" << result << "'\n";
        out.close();
        chmod(path.c_str(), 0755);
        return path;
    }

    static std::string readAll(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    int leaked_ = -1;
};

// A started program gets standard input, output and error only: nothing the
// installer holds (sockets, files of root's) reaches the desktop program.
TEST_F(LauncherTest, ARunProgramInheritsNoOtherDescriptor) {
    const std::string result = dir_ + "/run";
    int status = -1;
    std::string error;
    ASSERT_TRUE(platform::Launcher::run(probe(result), {}, false, &status, &error)) << error;
    EXPECT_EQ(0, status);
    EXPECT_EQ("clean\n", readAll(result));
}

TEST_F(LauncherTest, AStartedProgramInheritsNoOtherDescriptor) {
    const std::string result = dir_ + "/start";
    pid_t pid = 0;
    std::string error;
    ASSERT_TRUE(platform::Launcher::start(probe(result), {}, false, &pid, &error)) << error;
    std::string text;
    for (int i = 0; i < 12000 && text.find('\n') == std::string::npos; ++i) {  // 60 s at most
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        text = readAll(result);
    }
    EXPECT_EQ("clean\n", text);
}

}  // namespace
