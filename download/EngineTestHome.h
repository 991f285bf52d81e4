// Test support for the download engine's tests: a fresh temporary folder per
// test program that stands in for the console user's home, so that the
// engine logger writes its DLM.log there and not into a real home. Include
// from a *_test.cpp only.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "download/VizLogger.h"
#include "platform/Settings.h"

namespace engine_test {

// A fresh folder under the build's test-tmp folder.
inline std::string makeTempFolder(const char* tag)
{
    mkdir(JRX_TEST_TMP, 0755);
    std::string pattern = std::string(JRX_TEST_TMP) + "/" + tag + "-XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    if (!made)
        return std::string();
    return pattern;
}

inline void removeTree(const std::string& path)
{
    if (path.empty())
        return;
    std::string cmd = "rm -rf '" + path + "'";
    (void)std::system(cmd.c_str());
}

class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        home = makeTempFolder("engine-home");
        platform::Settings::useValues({{"users.home", home}});
    }
    void TearDown() override
    {
        vizShutdownLogger();
        removeTree(home);
    }
    std::string home;
};

// Registers the environment once per test program; returns it.
inline HomeEnvironment* homeEnvironment()
{
    static HomeEnvironment* env =
        static_cast<HomeEnvironment*>(::testing::AddGlobalTestEnvironment(new HomeEnvironment));
    return env;
}

}  // namespace engine_test
