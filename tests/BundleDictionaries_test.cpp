// ctest-labels: integration
// Silent runs of the real jrx, as root, for a German user whose bundle holds
// a dictionary the installer refuses to read: the run goes on in English;
// and, when no English dictionary can be read either, the run stops and
// says why on standard error. Runs only as root; skipped elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "testing/package-service/PackageService.h"
#include "tests/JrxBundleRun.h"

namespace {

using jrxtest::JrxBundle;
using jrxtest::JrxResult;
using jrxtest::PackageService;

const auto kLimit = std::chrono::seconds(120);

class BundleDictionariesTest : public jrxtest::RootRunTest {
protected:
    BundleDictionariesTest() : RootRunTest("a silent install runs as root", "jrx-dictionaries") {}

    // A bundle in `folder` whose console user prefers German.
    static bool makeGermanUser(const JrxBundle& run) {
        const std::string config = run.home() + "/.config";
        return std::system(
                   ("mkdir -p '" + config + "' && echo 'LANG=de_DE.UTF-8' > '" + config + "/locale.conf'").c_str()) ==
               0;
    }
    static std::string dictionary(const JrxBundle& run, const std::string& locale) {
        return run.path() + "/Contents/Resources/Dictionary/" + locale + "/stringTable.zdct";
    }
};

// The German dictionary replaced by a FIFO, or grown past the bound: the
// install runs in English, with the two warnings in the log.
TEST_F(BundleDictionariesTest, ARefusedDictionaryFallsBackOnEnglish) {
    PackageService service;
    const std::string installed = installedLibrary();
    ASSERT_TRUE(service.start("good", "copyself " + installed + "\n"));
    const struct {
        const char* what;
        std::function<bool(const std::string&)> plant;
    } cases[] = {
        {"a FIFO",
         [](const std::string& path) { return unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0644) == 0; }},
        {"over the bound", [](const std::string& path) { return truncate(path.c_str(), 1024 * 1024) == 0; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ + "/case" + std::to_string(++n);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        JrxBundle run(folder, {{"productinfo.packageserviceurl", service.applicationsUrl()}});
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(makeGermanUser(run));
        ASSERT_TRUE(c.plant(dictionary(run, "de_DE")));
        unlink(installed.c_str());
        JrxResult r = run.run({"--mode=silent"}, kLimit, std::to_string(n));
        ASSERT_TRUE(r.exited) << "the run hung: " << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << run.logs();
        EXPECT_TRUE(jrxtest::pathExists(installed)) << r.err;
        const std::string logs = run.logs();
        EXPECT_NE(logs.find("Error finding locale language dictionary file. Defaulting to english."), std::string::npos)
            << logs;
        EXPECT_NE(logs.find("Searching for en_US locale dictionary."), std::string::npos) << logs;
    }
}

// Neither the German nor the English dictionary can be read: the run stops
// before any work and standard error says why, in plain words.
TEST_F(BundleDictionariesTest, WithoutAnyDictionaryTheRunSaysWhyItStops) {
    JrxBundle run(dir_, {});
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(makeGermanUser(run));
    const std::string german = dictionary(run, "de_DE"), english = dictionary(run, "en_US");
    ASSERT_EQ(unlink(german.c_str()), 0);
    ASSERT_EQ(mkfifo(german.c_str(), 0644), 0);
    ASSERT_EQ(unlink(english.c_str()), 0);
    ASSERT_EQ(symlink(german.c_str(), english.c_str()), 0);
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << "the run hung: " << r.err;
    EXPECT_EQ(r.exitCode, 255) << r.err;
    EXPECT_NE(r.err.find("The installer cannot start: the English dictionary " + english +
                         " cannot be used: it is a symbolic link.\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
