// Another process holding the store in an exclusive transaction: opening
// and reading wait (SQLite's 2 s time-out on each of 6 tries), then report
// busy, and the file with everything in it survives. Slow: about 12 s of
// SQLite's own waiting per case.
// ctest-labels: integration slow
#include "prefs/OPMInterface.h"

#include "prefs/util/PrefsTestSupport.h"
#include "util/Clock.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using testsupport::TempFolder;

const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);
const ::testing::Environment* const identity =
    ::testing::AddGlobalTestEnvironment(new prefstest::FixedIdentityEnvironment);

class OPMBusyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        opd_useClock(&clock);  // the layer's own 0.5 s pauses take no time
        OPMLibStruct* made = opm_createLibRef(path().c_str());
        ASSERT_NE(nullptr, made);
        ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(made, "QUIL", "ProxyCredentials", "Kept", "stored"));
        ASSERT_EQ(0, opm_freeLibRef(&made));
        ASSERT_EQ(SQLITE_OK, sqlite3_open(path().c_str(), &other));
    }
    void TearDown() override {
        sqlite3_close(other);
        opd_useClock(nullptr);
    }

    std::string path() const { return folder.file("opm.db"); }

    // The other process's hold: an exclusive transaction with a write in it.
    void holdExclusively() {
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(other,
                                          "BEGIN EXCLUSIVE; INSERT INTO opm_data VALUES "
                                          "('QUIL','ProxyCredentials','Other','written');",
                                          nullptr, nullptr, nullptr));
    }

    // What the file holds once the other process has committed.
    std::string valueOf(const std::string& key) {
        OPDSession session;
        EXPECT_EQ(kOpdSuccess, opd_openSession(&session, path()));
        std::vector<opmData> rows;
        EXPECT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "QUIL", "ProxyCredentials", key, &rows));
        return rows.empty() ? "" : rows[0].value;
    }

    TestClock clock;
    TempFolder folder{"opm-busy"};
    sqlite3* other = nullptr;
};

TEST_F(OPMBusyStoreTest, OpeningABusyStoreSaysBusyAndDeletesNothing) {
    holdExclusively();
    OPDSession session;
    EXPECT_EQ(kOpdErrBusy, opd_openSession(&session, path()));
    EXPECT_FALSE(opd_isInitialized(&session));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    EXPECT_EQ("stored", valueOf("Kept"));
    EXPECT_EQ("written", valueOf("Other"));
}

TEST_F(OPMBusyStoreTest, ReadingABusyStoreFailsAndDeletesNothing) {
    OPMLibStruct* ref = opm_createLibRef(path().c_str());
    ASSERT_NE(nullptr, ref);
    holdExclusively();
    uint32_t size = 0;
    EXPECT_EQ(kOpmFailure, opm_getValueForKey(ref, "QUIL", "ProxyCredentials", "Kept", nullptr, &size, 0));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    EXPECT_EQ(0, opm_getValueForKey(ref, "QUIL", "ProxyCredentials", "Kept", nullptr, &size, 0));
    EXPECT_EQ(7u, size);
    EXPECT_EQ(0, opm_freeLibRef(&ref));
    EXPECT_EQ("written", valueOf("Other"));
}

}  // namespace
