// ctest-labels: integration
// A silent install by the real jrx, as root, through a proxy that asks for
// credentials: the credentials saved beforehand in the preference store (by
// jrx_test_prefs_store, through the store's own interface) are read at the
// bootstrap step and used for the downloads; without them the proxy refuses
// the run, and saved ones it refuses are not sent again and again. No
// credential reaches a log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/package-service/PackageService.h"
#include "tests/JrxBundleRun.h"

namespace {

using jrxtest::JrxBundle;
using jrxtest::JrxResult;
using jrxtest::PackageService;

const auto kLimit = std::chrono::seconds(120);
const char kUser[] = "saved-proxy-user";
const char kPassword[] = "Saved-Pw-7Q2!";

class SavedProxyCredentialsTest : public jrxtest::RootRunTest {
protected:
    void SetUp() override {
        RootRunTest::SetUp();
        if (setUpStopped()) return;
        ASSERT_TRUE(service_.start("good", "call 4 0\ncall 4 100\nfinal 0\n"));
        // The proxy between the run and the package service.
        ASSERT_TRUE(proxy_.start());
        ASSERT_TRUE(proxy_.setProxyAuth({"basic"}, kUser, kPassword));
    }
    std::map<std::string, std::string> settings() {
        const std::string port = std::to_string(proxy_.proxyPort());
        return {{"productinfo.packageserviceurl", service_.applicationsUrl()},
                {"proxy.https.enable", "1"},
                {"proxy.https.host", "127.0.0.1"},
                {"proxy.https.port", port},
                {"proxy.http.enable", "1"},
                {"proxy.http.host", "127.0.0.1"},
                {"proxy.http.port", port}};
    }

    // Saves the credentials in the store of the bundle's console user.
    int save(const JrxBundle& run, const std::string& user, const std::string& password) {
        const std::string command = std::string(JRX_BINARY_DIR) + "/testing/prefs-store/jrx_test_prefs_store" +
                                    " --settings='" + run.path() + "/Contents/Resources/platform.ini'" + " --user='" +
                                    user + "' --password='" + password + "' > '" + dir_ + "/save.out' 2>&1";
        return std::system(command.c_str());
    }

    // How the proxy's requests authenticated, one line each.
    std::string proxyAuth() {
        std::string lines;
        for (const auto& r : proxy_.requests())
            if (r.listener == "proxy") lines += r.method + " " + r.target + " [" + r.auth + "]\n";
        return lines;
    }

    PackageService service_;
    jrxtest::FixtureServer proxy_;
};

TEST_F(SavedProxyCredentialsTest, SavedCredentialsCarryTheDownloadsThroughTheProxy) {
    JrxBundle run(dir_, settings());
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(0, save(run, kUser, kPassword)) << jrxtest::readWhole(dir_ + "/save.out");
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << proxyAuth() << run.logs();

    const std::string auth = proxyAuth();
    EXPECT_NE(auth.find(std::string("[basic user=") + kUser + " ok]"), std::string::npos) << auth;
    EXPECT_EQ(auth.find(" bad]"), std::string::npos) << auth;
    EXPECT_NE(r.journal.find("end status=0"), std::string::npos) << r.journal;

    const std::string logs = run.logs();
    EXPECT_NE(logs.find("RZK"), std::string::npos) << "the store logged nothing";
    EXPECT_EQ(logs.find(kPassword), std::string::npos) << "the password reached a log";
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
}

// Saved credentials the proxy refuses: they reach it twice in all (the
// second time after the engine's back-off), not with every request of the
// download, and the silent run ends with 212 (proxy credentials needed).
TEST_F(SavedProxyCredentialsTest, RefusedSavedCredentialsReachTheProxyTwiceAndTheRunEnds212) {
    JrxBundle run(dir_, settings());
    ASSERT_TRUE(run.ok());
    const char kWrong[] = "Stale-Pw-3!";
    ASSERT_EQ(0, save(run, kUser, kWrong)) << jrxtest::readWhole(dir_ + "/save.out");
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 212) << r.err << "\n" << proxyAuth();

    int all = 0, offered = 0;
    for (const auto& q : proxy_.requests()) {
        if (q.listener != "proxy") continue;
        ++all;
        if (q.auth.find("user=") != std::string::npos) ++offered;
    }
    EXPECT_EQ(2, offered) << proxyAuth();
    EXPECT_EQ(4, all) << proxyAuth();
    EXPECT_EQ(run.logs().find(kWrong), std::string::npos) << "the password reached a log";
}

TEST_F(SavedProxyCredentialsTest, WithoutSavedCredentialsTheProxyRefusesTheRun) {
    JrxBundle run(dir_, settings());
    ASSERT_TRUE(run.ok());
    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.exitCode, 0) << proxyAuth();
    const std::string auth = proxyAuth();
    EXPECT_FALSE(auth.empty());
    EXPECT_EQ(auth.find(" ok]"), std::string::npos) << auth;
}

// A store that root made in the console user's folder in an earlier run
// (root's file, mode 0644, in folders of the user's) stays in use: its saved
// credentials carry the run, and it keeps its owner and mode.
TEST_F(SavedProxyCredentialsTest, AStoreRootMadeInAnEarlierRunKeepsItsValues) {
    std::map<std::string, std::string> values = settings();
    values["users.console_user"] = "nobody";
    JrxBundle run(dir_, values);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(0, save(run, kUser, kPassword)) << jrxtest::readWhole(dir_ + "/save.out");
    const std::string db = run.home() + "/Library/Application Support/Tarvo/QUIL/opm.db";
    ASSERT_EQ(0, std::system(("chown -R nobody:nogroup '" + run.home() + "'").c_str()));
    ASSERT_EQ(0, chown(db.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(db.c_str(), 0644));

    JrxResult r = run.run({"--mode=silent"}, kLimit);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << proxyAuth() << run.logs();
    EXPECT_NE(proxyAuth().find(std::string("[basic user=") + kUser + " ok]"), std::string::npos) << proxyAuth();
    struct stat st;
    ASSERT_EQ(0, lstat(db.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

}  // namespace
