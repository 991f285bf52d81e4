// Test support for the download engine's tests: a fresh temporary folder per
// test program that stands in for the console user's home, so that the
// engine logger writes its DLM.log there and not into a real home. Include
// from a *_test.cpp only.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "download/VizLogger.h"
#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace engine_test {

// A fresh folder under the build's test-tmp folder.
inline std::string makeTempFolder(const char* tag) {
    return testsupport::TempFolder::make(tag);
}

inline void removeTree(const std::string& path) {
    testsupport::TempFolder::remove(path);
}

class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home = makeTempFolder("engine-home");
        platform::Settings::useValues({{"users.home", home}});
    }
    void TearDown() override {
        vizShutdownLogger();
        removeTree(home);
    }
    std::string home;
};

// Registers the environment once per test program; returns it.
inline HomeEnvironment* homeEnvironment() {
    static HomeEnvironment* env =
        static_cast<HomeEnvironment*>(::testing::AddGlobalTestEnvironment(new HomeEnvironment));
    return env;
}

}  // namespace engine_test
