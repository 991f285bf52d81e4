// Test support for the download engine's tests: a fresh temporary folder per
// test program that stands in for the console user's home, so that the
// engine logger writes its DLM.log there and not into a real home. Include
// from a *_test.cpp only.
#pragma once

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "download/VizLogger.h"
#include "platform/Settings.h"
#include "testing/support/SemaphoreKeyFile.h"
#include "testing/support/TempFolder.h"
#include "util/LogTargetDefault.h"

namespace engine_test {

// A fresh folder under the build's test-tmp folder.
inline std::string makeTempFolder(const char* tag) {
    return testsupport::TempFolder::make(tag);
}

inline void removeTree(const std::string& path) {
    testsupport::TempFolder::remove(path);
}

// The test program's home. A process the program starts (a death test's
// child, or a run of its own) shares the home of the process that made it,
// so its log goes where that process's does; that process removes the log
// locks that children killed as their last users left, then the home.
class HomeEnvironment : public ::testing::Environment {
public:
    static constexpr const char* kSharedHomeVariable = "JRX_ENGINE_TEST_HOME";
    void SetUp() override {
        const char* shared = getenv(kSharedHomeVariable);
        owner = shared == nullptr || *shared == '\0';
        home = owner ? makeTempFolder("engine-home") : shared;
        if (owner) setenv(kSharedHomeVariable, home.c_str(), 1);
        platform::Settings::useValues({{"users.home", home}});
    }
    void TearDown() override {
        vizShutdownLogger();
        if (!owner) return;
        testsupport::removeSetsNamedByFilesUnder(home, quil::LogTargetDefault::kProjectId);
        removeTree(home);
        unsetenv(kSharedHomeVariable);
    }
    std::string home;
    bool owner = true;
};

// Registers the environment once per test program; returns it.
inline HomeEnvironment* homeEnvironment() {
    static HomeEnvironment* env =
        static_cast<HomeEnvironment*>(::testing::AddGlobalTestEnvironment(new HomeEnvironment));
    return env;
}

}  // namespace engine_test
