/*
 * Exercises the facade singleton against a temporary home and root. Each test builds it through
 * getInstance() and TearDown destroys it, so every test starts with no instance. The log is read
 * back from SLD.log under the temporary home to check the banner, the closing lines and the
 * exit-code line. A test clock counts the destructor's pause instead of sleeping.
 */
#include "core/ApplicationFacade.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "util/Clock.h"
#include "testing/support/DictionaryFolder.h"
#include "testing/support/TempFolder.h"

namespace {

class ApplicationFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::TempFolder::make("jrx-facade", "/tmp");
        ASSERT_FALSE(dir_.empty());
        // users.home and folders.root point into the temporary folder, so the facade's folders and
        // log land there.
        platform::Settings::useValues({{"users.home", dir_ + "/home"}, {"folders.root", dir_ + "/root"}});
        ApplicationFacade::setClock(&clock_);
    }
    void TearDown() override {
        // The facade is destroyed before the clock is cleared, since its destructor pauses on that
        // clock.
        ApplicationFacade::destroyInstance();
        ApplicationFacade::setClock(nullptr);
        platform::Settings::useValues({});
        testsupport::TempFolder::remove(dir_);
    }
    std::string logText() {
        // SLD.log lies in the Skyloom/SLD folders that prepareFolders() makes under the home's
        // Logs folder.
        std::ifstream in(dir_ + "/home/Library/Logs/Skyloom/SLD/SLD.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
    TestClock clock_;
};

TEST_F(ApplicationFacadeTest, ConstructionMakesTheUsersFoldersAndLog) {
    ApplicationFacade* facade = ApplicationFacade::getInstance();
    ASSERT_EQ(facade, ApplicationFacade::getInstance());
    const std::string support = dir_ + "/home/Library/Application Support/Tarvo";
    for (const std::string& f :
         {support, support + "/QUIL", dir_ + "/home/Library/Logs/Skyloom", dir_ + "/home/Library/Logs/Skyloom/SLD"}) {
        struct stat st;
        ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
        // 0022 masks the group and others write bits; both must be clear.
        EXPECT_EQ(st.st_mode & 0022, 0u) << "not writable by others: " << f;
    }
    EXPECT_NE(logText().find("Starting JRX workflow. Version: 4.2.0.211"), std::string::npos);
}

TEST_F(ApplicationFacadeTest, InitPointsTheMediatorAtTheSession) {
    ApplicationFacade* facade = ApplicationFacade::getInstance();
    // The dictionary folder is set before init(), because init() fails when the session's texts
    // cannot be loaded.
    facade->getSessionProxy()->utils.setDictionaryFolder(testsupport::makeDictionaryFolder(dir_));
    ASSERT_TRUE(facade->init());
    JRXSessionProxy* session = facade->getSessionProxy();
    EXPECT_EQ(facade->getViewMediator()->getSession(), session);
    EXPECT_EQ(facade->getViewMediator()->getUtils(), &session->utils);
    EXPECT_EQ(facade->getViewMediator()->getViewHandles(), &session->viewHandles);
    EXPECT_EQ(WorkflowManager::getSessionProxy(), session);
    const std::string work = session->tempWorkFolder;
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(access(work.c_str(), F_OK), 0);

    // shouldLaunchSld false makes the destructor write the exit-code line, here with 42.
    session->shouldLaunchSld = false;
    session->exitCode = 42;
    // Measured as a difference, so only the pause in destroyInstance() counts.
    const int64_t before = clock_.totalSleptMs();
    ApplicationFacade::destroyInstance();
    EXPECT_EQ(clock_.totalSleptMs() - before, 1000);  // the pause before closing
    EXPECT_NE(access(work.c_str(), F_OK), 0) << "the work folder goes with the session";
    const std::string log = logText();
    EXPECT_NE(log.find("SLD installation end with exit code: 42"), std::string::npos);
    EXPECT_NE(log.find("Closing JRX workflow"), std::string::npos);
}

TEST_F(ApplicationFacadeTest, ExitCodeLineOnlyWhenAnotherProcessLaunches) {
    // shouldLaunchSld is left as the session set it, so the destructor skips the exit-code line
    // even with a code of 7.
    ApplicationFacade::getInstance()->getSessionProxy()->exitCode = 7;
    ApplicationFacade::destroyInstance();
    EXPECT_EQ(logText().find("SLD installation end with exit code"), std::string::npos);
    ApplicationFacade::destroyInstance();  // none left: nothing happens
}

TEST_F(ApplicationFacadeTest, NewerInstalledDesktopApplication) {
    ApplicationFacade* facade = ApplicationFacade::getInstance();
    JRXSessionProxy* session = facade->getSessionProxy();
    const std::string db = dir_ + "/root/Applications/Utilities/Tarvo Skyloom/dxl.db";
    struct Case {
        int runMode;
        bool database;
        const char* installed;
        bool expected;
    } cases[] = {
        {0, false, "9.0", false},       // nothing installed
        {0, true, "", false},           // no version known
        {0, true, "4.2.0.211", false},  // the same version
        {0, true, "4.2.1.0", true},     // newer
        {1, true, "4.10.0.0", true},    // compared as numbers
        {0, true, "4.1.9.999", false},  // older
        {2, true, "9.0", false},        // other run modes never look
        {3, true, "9.0", false},       {4, true, "9.0", false},
    };
    for (const Case& c : cases) {
        // Each case makes or removes dxl.db in the desktop application's folder under the
        // temporary root and sets the installed version directly, so one facade serves every case.
        if (c.database) {
            ASSERT_EQ(system(("mkdir -p '" + dir_ + "/root/Applications/Utilities/Tarvo Skyloom'").c_str()), 0);
            std::ofstream(db) << "db";
        } else {
            unlink(db.c_str());
        }
        session->runMode = c.runMode;
        facade->setInstalledSldVersion(c.installed);
        EXPECT_EQ(facade->shouldLaunchJRXAsSLDLauncher(), c.expected)
            << "mode " << c.runMode << " installed " << c.installed;
    }
}

}  // namespace
