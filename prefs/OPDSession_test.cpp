// The preference database layer on real files: schema, open, repair of a
// damaged file (and only of a damaged one), statements with bound values,
// transactions, and a path that is a planted link.
#include "prefs/OPDSession.h"

#include "platform/Users.h"
#include "prefs/util/Logger.h"
#include "prefs/util/PrefsTestSupport.h"
#include "util/Clock.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>

namespace {

using testsupport::TempFolder;

const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new prefstest::TestHome);

// A connection of the test's own to the same file.
class Connection {
public:
    // Opens with sqlite3_open, which makes the file when it is missing. The result is not checked,
    // so a failed open only shows later as run() answering false or value() answering "". This
    // connection bypasses the layer entirely, so it sees and shapes the file without the layer's
    // checks.
    explicit Connection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~Connection() { sqlite3_close(db_); }
    // sqlite3_exec runs the semicolon-separated statements in order and stops at the first
    // failure, so true means every statement succeeded.
    bool run(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The first column of the first row, "" when none.
    std::string value(const std::string& sql) {
        // Only one step is taken, so only the first row counts. A failed prepare or step leaves
        // the answer at "".
        std::string out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            // A NULL column comes back as a null pointer, which is read here as "".
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        // Finalize runs on every path, including a failed prepare where `s` stayed null.
        sqlite3_finalize(s);
        return out;
    }
    sqlite3* db() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Counts the lines of the test log that contain `text`, each line once. The tests compare counts
// taken before and after a step, so lines left by earlier tests do not matter.
int countLogLines(const std::string& text) {
    std::ifstream in(prefstest::logPath());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
}

class OPDSessionTest : public ::testing::Test {
protected:
    // Every test gets the test clock, so the layer's retry sleeps are recorded rather than waited
    // out. Every test also gets the same OPM verbosity, which the log-line counts depend on.
    void SetUp() override {
        opd_useClock(&clock);
        Logger::getInstance()->setVerbosity(4, "OPM", nullptr);
    }
    // Puts back the real clock and resets any settings a root test changed with useSettings, so
    // the next test starts without that console user or home.
    void TearDown() override {
        opd_useClock(nullptr);
        prefstest::useSettings();
    }

    // The two folders above the file do not exist in a fresh TempFolder. Tests that make the file
    // themselves first write ".keep" to create them; the others rely on the open making them.
    std::string dbPath() const { return folder.file("Tarvo/QUIL/opm.db"); }

    TestClock clock;
    // A new temporary tree for each test, so no file carries over between tests.
    TempFolder folder{"opd-session"};
};

TEST_F(OPDSessionTest, ANewFileGetsTheSchemaAndASecondOpenChecksIt) {
    {
        OPDSession session;
        ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
        EXPECT_TRUE(opd_isInitialized(&session));
        EXPECT_EQ(dbPath(), session.dbPath);
        // A second open on a session that is already open answers 0 and keeps the existing
        // connection.
        EXPECT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));  // open already
        EXPECT_EQ(kOpdSuccess, opd_closeSession(&session));
        EXPECT_FALSE(opd_isInitialized(&session));
        // Closing a session with no connection is also 0, so a double close is harmless.
        EXPECT_EQ(kOpdSuccess, opd_closeSession(&session));
    }
    struct stat st;
    // lstat rather than stat, so a link at the path would not pass as a regular file.
    ASSERT_EQ(0, lstat(dbPath().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    Connection check(dbPath());
    // Exactly the two tables opm_data and opm_meta, with nothing else made beside them.
    EXPECT_EQ("2", check.value("select count(*) from sqlite_master where type='table'"));
    EXPECT_EQ("1", check.value("select value from opm_meta where key='schema_version'"));
    EXPECT_EQ("1", check.value("select value from opm_meta where key='schema_compatibility_version'"));

    // Loosens the mode to 0600 so the next open can show it is reset. The log count shows the
    // second open went through the check of an existing schema.
    ASSERT_EQ(0, chmod(dbPath().c_str(), 0600));
    const int before = countLogLines("Schema version and schema compatibility version are same or greater");
    OPDSession again;
    ASSERT_EQ(kOpdSuccess, opd_openSession(&again, dbPath()));
    EXPECT_EQ(before + 1, countLogLines("Schema version and schema compatibility version are same or greater"));
    ASSERT_EQ(0, lstat(dbPath().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);  // reset on every open
}

TEST_F(OPDSessionTest, DamagedFilesAreMadeAnew) {
    // Two kinds of damage: 4096 bytes that are not an SQLite file, and a valid database that lacks
    // the meta table.
    const struct {
        const char* what;
        std::string setup;  // SQL run on a fresh file, or "garbage"
    } cases[] = {
        {"not a database", "garbage"},
        {"no meta table", "CREATE TABLE other (x); INSERT INTO other VALUES (1);"},
    };
    for (const auto& c : cases) {
        // The first pass has nothing to remove, and unlink's failure is ignored.
        unlink(dbPath().c_str());
        folder.write("Tarvo/QUIL/.keep", "");
        if (c.setup == "garbage") {
            ASSERT_TRUE(testsupport::writeFile(dbPath(), std::string(4096, 'G')));
        } else {
            // The connection sits in its own scope so it is closed before the layer opens the
            // file.
            Connection make(dbPath());
            ASSERT_TRUE(make.run(c.setup));
        }
        OPDSession session;
        ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath())) << c.what;
        Connection check(dbPath());
        EXPECT_EQ("2", check.value("select count(*) from sqlite_master where type='table'")) << c.what;
        // The table "other" being gone shows the file was deleted and made anew, not merely given
        // the schema beside the old table.
        EXPECT_EQ("0", check.value("select count(*) from sqlite_master where name='other'")) << c.what;
    }
}

// A schema_version of "0" and no compatibility row are treated as an older schema, not as damage.
TEST_F(OPDSessionTest, OldOrMissingVersionsAreAcceptedAndKeepTheData) {
    folder.write("Tarvo/QUIL/.keep", "");
    {
        Connection make(dbPath());
        ASSERT_TRUE(
            make.run("CREATE TABLE opm_data ( domain varchar(25), subDomain varchar(25), key varchar(100), "
                     "value TEXT, PRIMARY KEY (domain, subDomain, key) );"
                     "CREATE TABLE opm_meta ( key varchar(25), value TEXT, constraint pk PRIMARY KEY (key) );"
                     "INSERT INTO opm_meta VALUES ('schema_version','0');"
                     "INSERT INTO opm_data VALUES ('d','s','k','kept');"));
    }
    const int before = countLogLines("functionality not implemented yet");
    OPDSession session;
    ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
    // One new log line shows the update path was reached; the open still answers 0 and the row
    // survives.
    EXPECT_EQ(before + 1, countLogLines("functionality not implemented yet"));
    std::vector<opmData> rows;
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "d", "s", "k", &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("kept", rows[0].value);
}

TEST_F(OPDSessionTest, RecordsAreWrittenReadAndDeletedWithTheirValuesBound) {
    OPDSession session;
    ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
    // Quotes, SQL and printf conversions in a key and a value. Because both are bound, they are
    // stored byte for byte and opm_data is not touched.
    const std::string injection = "x' OR '1'='1'; DROP TABLE opm_data;--";
    const std::string value = "v'); DELETE FROM opm_data;--\"%s%n";
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "QUIL", "ProxyCredentials", injection, value));
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "QUIL", "ProxyCredentials", "ProxyUsername", "u1"));
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "QUIL", "Other", "ProxyUsername", "u2"));
    // An empty value is accepted and is read back as "".
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "QUIL", "Other", "Empty", ""));
    // Replaced, not added.
    ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "QUIL", "ProxyCredentials", "ProxyUsername", "u1b"));

    std::vector<opmData> rows;
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "QUIL", "ProxyCredentials", injection, &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(value, rows[0].value);
    // Only `value` was selected, so the other fields of the row stay empty.
    EXPECT_EQ("", rows[0].key);  // not selected

    rows.clear();
    // With empty domain and key, the filter is on subDomain alone. subDomain is not among the
    // selected columns, so it comes back empty in both rows.
    ASSERT_EQ(kOpdSuccess,
              opd_getRecordsWithFields(&session, {"domain", "key", "value"}, "", "ProxyCredentials", "", &rows));
    ASSERT_EQ(2u, rows.size());
    for (const opmData& r : rows) {
        EXPECT_EQ("QUIL", r.domain);
        EXPECT_EQ("", r.subDomain);
        EXPECT_TRUE((r.key == injection && r.value == value) || (r.key == "ProxyUsername" && r.value == "u1b"));
    }
    rows.clear();
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "", "", "", &rows));
    // Four rows: two in ProxyCredentials and two in Other. The repeated set of ProxyUsername
    // replaced its row instead of adding a fifth.
    EXPECT_EQ(4u, rows.size());
    rows.clear();
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "QUIL", "Other", "Empty", &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("", rows[0].value);
    // An empty column list is refused.
    EXPECT_EQ(kOpdErrInvalidArgs, opd_getRecordsWithFields(&session, {}, "QUIL", "", "", &rows));
    // A column outside the four known names is refused, so text cannot reach the statement through
    // a column name.
    EXPECT_EQ(kOpdErrInvalidArgs, opd_getRecordsWithFields(&session, {"value FROM opm_meta --"}, "", "", "", &rows));

    // An empty key deletes the whole subDomain.
    ASSERT_EQ(kOpdSuccess, opd_deleteRecordWithFields(&session, "QUIL", "ProxyCredentials", ""));
    rows.clear();
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"key"}, "", "", "", &rows));
    ASSERT_EQ(2u, rows.size());
    ASSERT_EQ(kOpdSuccess, opd_deleteRecordWithFields(&session, "QUIL", "Other", "Empty"));
    rows.clear();
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"key"}, "", "", "", &rows));
    // 2 − 1 = 1: only Other/ProxyUsername remains.
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("ProxyUsername", rows[0].key);

    // Writes and deletes refuse an empty domain or subDomain with 10, unlike reads, where empty
    // parts just widen the match.
    EXPECT_EQ(kOpdErrInvalidArgs, opd_setValueWithFields(&session, "QUIL", "", "k", "v"));
    EXPECT_EQ(kOpdErrInvalidArgs, opd_deleteRecordWithFields(&session, "", "Other", "k"));
    // The dummy write answers 0, and the query that follows shows its row was deleted again.
    EXPECT_EQ(kOpdSuccess, opd_testDummyRecordWrite(&session));
    rows.clear();
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"key"}, "DummyDomain", "", "", &rows));
    EXPECT_TRUE(rows.empty());
}

TEST_F(OPDSessionTest, WhereClausesAndClosedSessions) {
    const struct {
        const char* domain;
        const char* subDomain;
        const char* key;
        const char* clause;
        // How many values the clause binds, one per non-empty part.
        size_t parameters;
    } cases[] = {
        {"", "", "", "", 0},
        {"", "x", "", "WHERE subDomain = ?", 1},
        {"QUIL", "ProxyCredentials", "ProxyUsername", "WHERE domain = ? AND subDomain = ? AND key = ?", 3},
        {"QUIL", "", "k", "WHERE domain = ? AND key = ?", 2},
    };
    for (const auto& c : cases) {
        // The "S " prefix shows that the clause is appended to the existing text rather than
        // replacing it. The parts appear in the order domain, subDomain, key, with empty ones
        // skipped.
        std::string statement = "S ";
        std::vector<std::string> parameters;
        EXPECT_EQ(kOpdSuccess, opd_buildWhereClause(c.domain, c.subDomain, c.key, &statement, &parameters));
        EXPECT_EQ(std::string("S ") + c.clause, statement);
        EXPECT_EQ(c.parameters, parameters.size());
    }
    OPDSession closed;
    std::vector<opmData> rows;
    EXPECT_EQ(kOpdErrInvalidArgs, executeOpmDataSQLQuery(nullptr, "SELECT 1", &rows));
    // On a closed session a read answers 10, while writes, transactions, schema work and the
    // recreate below answer 1.
    EXPECT_EQ(kOpdErrInvalidArgs, opd_getRecordsWithFields(&closed, {"value"}, "d", "s", "k", &rows));
    EXPECT_EQ(kOpdErrNotInitialized, opd_setValueWithFields(&closed, "d", "s", "k", "v"));
    EXPECT_EQ(kOpdErrNotInitialized, opd_deleteRecordWithFields(&closed, "d", "s", "k"));
    EXPECT_EQ(kOpdErrNotInitialized, opd_beginTransaction(&closed, "t"));
    EXPECT_EQ(kOpdErrNotInitialized, opd_createUpdateDb(&closed));
    EXPECT_EQ(kOpdErrNotInitialized, opd_tryDBDeleteRecreate(&closed));
    // With no recreate pending, consuming answers 0 at once, even without a connection.
    EXPECT_EQ(kOpdSuccess, opd_consumeRecreatedDB(&closed));
    // Without `create`, a missing file gives 17 and no file is left behind at the path.
    EXPECT_EQ(kOpdErrNoDatabase, opd_initDbWithPath(&closed, folder.file("missing.db"), false));
    EXPECT_FALSE(testsupport::pathExists(folder.file("missing.db")));
}

TEST_F(OPDSessionTest, StatusMapping) {
    const struct {
        int sqlite;
        int opd;
    } table[] = {{SQLITE_OK, 0},
                 {SQLITE_ROW, 0},
                 {SQLITE_DONE, 0},
                 {SQLITE_PERM, 11},
                 {SQLITE_READONLY, 11},
                 {SQLITE_CANTOPEN, 11},
                 {SQLITE_AUTH, 11},
                 {SQLITE_BUSY, 14},
                 {SQLITE_NOMEM, 3},
                 {SQLITE_IOERR, 4},
                 {SQLITE_FULL, 4},
                 {SQLITE_CORRUPT, 18},
                 {SQLITE_NOTADB, 18},
                 {SQLITE_NOTFOUND, 8},
                 {SQLITE_EMPTY, 8},
                 {SQLITE_CONSTRAINT, 6},
                 {SQLITE_ERROR, 12},
                 {SQLITE_INTERNAL, 12},
                 {SQLITE_LOCKED, 12},
                 {SQLITE_MISUSE, 12},
                 {SQLITE_IOERR_READ, 4},
                 {SQLITE_BUSY_SNAPSHOT, 14},
                 {-1, 12},
                 {102, 12}};
    // Extended codes such as SQLITE_IOERR_READ and SQLITE_BUSY_SNAPSHOT map as their primary code.
    // Unknown codes (−1, 102) and SQLITE_LOCKED fall to 12, not to 14.
    for (const auto& row : table) EXPECT_EQ(row.opd, opdStatusFromSqlite(row.sqlite)) << row.sqlite;
}

// A schema whose version rows cannot be written is rolled back, and the open
// says so rather than reporting success over empty tables.
TEST_F(OPDSessionTest, ASchemaThatRolledBackReportsItsStatus) {
    folder.write("Tarvo/QUIL/.keep", "");
    OPDSession session;
    // Opens the connection directly into the session, skipping opd_openSession, so the schema is
    // made on an empty file. The session's destructor closes this handle.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dbPath().c_str(), &session.db));
    // Denies only inserts into opm_meta, so the tables are made but the version rows fail.
    // SQLITE_AUTH maps to 11.
    sqlite3_set_authorizer(
        session.db,
        [](void*, int action, const char* table, const char*, const char*, const char*) {
            return action == SQLITE_INSERT && table && std::string(table) == "opm_meta" ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    EXPECT_EQ(kOpdErrAuth, opd_createOPDSchema(&session));
    std::string count;
    // Removing the authorizer lets the second schema attempt below succeed.
    sqlite3_set_authorizer(session.db, nullptr, nullptr);
    ASSERT_EQ(kOpdSuccess, executeGeneralSQLQuery(session.db, "select count(*) from sqlite_master", &count));
    // No objects left in sqlite_master shows that the CREATE TABLE statements were rolled back
    // together with the failed inserts.
    EXPECT_EQ("0", count);
    EXPECT_EQ(kOpdSuccess, opd_createOPDSchema(&session));
    ASSERT_EQ(kOpdSuccess, executeGeneralSQLQuery(session.db, "select count(*) from sqlite_master", &count));
    EXPECT_NE("0", count);
}

TEST_F(OPDSessionTest, ALinkAtTheDatabasePathIsNeitherFollowedNorDeleted) {
    const std::string target = folder.write("elsewhere", "not the store's");
    folder.write("Tarvo/QUIL/.keep", "");
    // A mode other than 0644, so a reset that followed the link would be visible on the target.
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, symlink(target.c_str(), dbPath().c_str()));
    OPDSession session;
    // The planted link gives 11, and the session stays without a connection.
    EXPECT_EQ(kOpdErrAuth, opd_openSession(&session, dbPath()));
    EXPECT_FALSE(opd_isInitialized(&session));
    EXPECT_EQ("not the store's", testsupport::readFile(target));
    struct stat st;
    ASSERT_EQ(0, lstat(target.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // lstat on the path: the link itself is still there and was not replaced by a fresh store.
    ASSERT_EQ(0, lstat(dbPath().c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Root opens the store in the user's home: a file at its path that is not
// the store's own (a second name of another file, another user's file) is
// neither used nor given a mode nor deleted.
TEST_F(OPDSessionTest, AFileThatIsNotTheStoresOwnIsLeftAsItIs) {
    // Each case plants a file at or behind the store's path and returns the file that must stay
    // unchanged.
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<std::string()> plant;  // the file to keep as it is
    } cases[] = {
        {"a second name of another file", false,
         [&] {
             const std::string victim = folder.write("victim", "not the store's");
             // A hard link: the store's path becomes a second name of `victim`.
             EXPECT_EQ(0, link(victim.c_str(), dbPath().c_str()));
             return victim;
         }},
        {"another user's file", true,
         [&] {
             const std::string theirs = folder.write("Tarvo/QUIL/opm.db", "not the store's");
             // Gives the file to an owner other than the one running the test, which only root can
             // do.
             EXPECT_EQ(0, chown(theirs.c_str(), 12345, 12345));
             return theirs;
         }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "skipped (" << c.what << "): only root can give a file to another user\n";
            continue;
        }
        // Clears what the previous case planted so each case starts from an empty folder.
        unlink(dbPath().c_str());
        unlink(folder.file("victim").c_str());
        folder.write("Tarvo/QUIL/.keep", "");
        const std::string kept = c.plant();
        // Mode 0600, so a reset to 0644 by the open would show.
        ASSERT_EQ(0, chmod(kept.c_str(), 0600)) << c.what;
        struct stat before;
        ASSERT_EQ(0, lstat(kept.c_str(), &before)) << c.what;

        OPDSession session;
        EXPECT_EQ(kOpdErrAuth, opd_openSession(&session, dbPath())) << c.what;
        EXPECT_FALSE(opd_isInitialized(&session)) << c.what;
        struct stat after;
        ASSERT_EQ(0, lstat(kept.c_str(), &after)) << c.what;
        // Same inode, mode and owner: the file was neither replaced, given a mode, nor given away.
        EXPECT_EQ(before.st_ino, after.st_ino) << c.what;
        EXPECT_EQ(0600u, after.st_mode & 0777) << c.what;
        EXPECT_EQ(before.st_uid, after.st_uid) << c.what;
        EXPECT_EQ("not the store's", testsupport::readFile(kept)) << c.what;
        // The path still names the same inode, so the file was not deleted and made anew.
        ASSERT_EQ(0, lstat(dbPath().c_str(), &after)) << c.what << ": deleted";
        EXPECT_EQ(before.st_ino, after.st_ino) << c.what;
    }
}

// The journal SQLite keeps beside the store follows the same rule: one
// planted as a second name of another file is neither written, nor given to
// the store's owner, nor removed.
TEST_F(OPDSessionTest, AJournalThatIsNotTheStoresOwnIsLeftAsItIs) {
    if (geteuid() == 0) {
        // As in a real home: the store belongs to the console user, whom
        // SQLite gives the journals it opens.
        prefstest::useSettings({{"users.console_user", "nobody"}, {"users.home", folder.path()}});
    }
    {
        OPDSession session;
        ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
        // Writes one record; the session closes at the end of the scope, before the journal is
        // planted.
        ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "d", "s", "k", "kept"));
    }
    const std::string victim = folder.write("victim", std::string(4096, 'V'));
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    const std::string journal = dbPath() + "-journal";
    // The journal path becomes a second name of `victim`, whose 4096 'V' bytes must survive.
    ASSERT_EQ(0, link(victim.c_str(), journal.c_str()));
    struct stat before;
    ASSERT_EQ(0, lstat(victim.c_str(), &before));

    OPDSession session;
    // The layer may refuse the open or accept it. If it accepts it, the write, which would need
    // the journal, must fail.
    if (opd_openSession(&session, dbPath()) == kOpdSuccess) {
        EXPECT_NE(kOpdSuccess, opd_setValueWithFields(&session, "d", "s", "k2", "v"));
    }
    struct stat after;
    ASSERT_EQ(0, lstat(victim.c_str(), &after));
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(0600u, after.st_mode & 0777);
    EXPECT_EQ(std::string(4096, 'V'), testsupport::readFile(victim));
    // The planted journal name still exists with the same inode, so it was not removed.
    ASSERT_EQ(0, lstat(journal.c_str(), &after)) << "the planted name was removed";
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(OPDSessionTest, RootMakesTheFileForTheConsoleUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root makes files for another user";
    prefstest::useSettings({{"users.console_user", "nobody"}, {"users.home", folder.path()}});
    uid_t uid;
    gid_t gid;
    std::string name;
    ASSERT_TRUE(platform::Users::consoleUser(uid, name, gid));
    // If the console user were root, ownership could not tell the file's owner apart from the
    // process's.
    if (uid == 0) GTEST_SKIP() << "the console user is root";
    OPDSession session;
    ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
    // The two folders made by the open are checked as well as the file.
    for (const std::string& path : {folder.file("Tarvo"), folder.file("Tarvo/QUIL"), dbPath()}) {
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
        EXPECT_EQ(uid, st.st_uid) << path;
    }
}

// Root opens the store in the console user's folder, where that user may
// have renamed any file of root's that lay in a folder they can write. The
// test makes the store's folder the console user's, as in a real home.
class RootInTheUsersFolderTest : public OPDSessionTest {
protected:
    void SetUp() override {
        OPDSessionTest::SetUp();
        // GTEST_SKIP in SetUp also skips the test body.
        if (geteuid() != 0) GTEST_SKIP() << "only root can leave a file of root's in a user's folder";
        prefstest::useSettings({{"users.console_user", "nobody"}, {"users.home", folder.path()}});
        uid_t uid;
        gid_t gid;
        std::string name;
        ASSERT_TRUE(platform::Users::consoleUser(uid, name, gid));
        if (uid == 0) GTEST_SKIP() << "the console user is root";
        folder.write("Tarvo/QUIL/.keep", "");
        // Hands both folders to the console user, so that user could rename files inside them.
        for (const std::string& f : {folder.file("Tarvo"), folder.file("Tarvo/QUIL")})
            ASSERT_EQ(0, chown(f.c_str(), uid, gid)) << f;
    }

    // Expects the file at `path` to be `before` still: not removed, root's,
    // mode `mode`, holding `content`.
    static void expectLeftAsItIs(const std::string& path, const struct stat& before, mode_t mode,
                                 const std::string& content, const char* what) {
        struct stat after;
        ASSERT_EQ(0, lstat(path.c_str(), &after)) << what << ": removed";
        EXPECT_EQ(before.st_ino, after.st_ino) << what << ": replaced";
        EXPECT_EQ(0u, after.st_uid) << what << ": handed to another owner";
        // 07777 includes the setuid, setgid and sticky bits, so any change of those counts too.
        EXPECT_EQ(mode, after.st_mode & 07777) << what << ": given another mode";
        EXPECT_TRUE(content == testsupport::readFile(path)) << what << ": its content changed";
    }
};

// At the database's path: a file of secret text, or a database of root's
// that nobody else may read, is neither opened, given a mode nor deleted.
TEST_F(RootInTheUsersFolderTest, RootFilesThatAreNotAStoreOfRootsAreLeftAsTheyAre) {
    struct Case {
        const char* what;
        bool database;
    } cases[] = {{"secret text", false}, {"a database only root may read", true}};
    for (const Case& c : cases) {
        unlink(dbPath().c_str());
        if (c.database) {
            // Made aside and copied: a file SQLite makes in this process is
            // one this run made.
            {
                Connection make(folder.file("aside.db"));
                ASSERT_TRUE(make.run("CREATE TABLE secrets (x); INSERT INTO secrets VALUES ('root-only');"));
            }
            ASSERT_TRUE(testsupport::writeFile(dbPath(), testsupport::readFile(folder.file("aside.db"))));
        } else {
            ASSERT_TRUE(testsupport::writeFile(dbPath(), "root-only secret text"));
        }
        // The store's path now names a file of root's that only root may read or write.
        ASSERT_EQ(0, chown(dbPath().c_str(), 0, 0));
        ASSERT_EQ(0, chmod(dbPath().c_str(), 0600));
        const std::string content = testsupport::readFile(dbPath());
        struct stat before;
        ASSERT_EQ(0, lstat(dbPath().c_str(), &before));

        OPDSession session;
        // Any failing status is accepted; the test checks only that the file is not used.
        EXPECT_NE(kOpdSuccess, opd_openSession(&session, dbPath())) << c.what;
        EXPECT_FALSE(opd_isInitialized(&session)) << c.what;
        expectLeftAsItIs(dbPath(), before, 0600, content, c.what);
    }
}

// A store root made here in an earlier run (root's, mode 0644) stays in use
// with the values saved in it.
TEST_F(RootInTheUsersFolderTest, AStoreRootMadeInAnEarlierRunKeepsItsValues) {
    {
        OPDSession session;
        ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
        ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "d", "s", "k", "kept"));
    }
    // Makes the store plainly root's, as an earlier run by root would have left it.
    ASSERT_EQ(0, chown(dbPath().c_str(), 0, 0));
    OPDSession session;
    ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
    std::vector<opmData> rows;
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "d", "s", "k", &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("kept", rows[0].value);
    // Writing still works, and the file keeps root as owner and mode 0644.
    EXPECT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "d", "s", "k2", "new"));
    struct stat st;
    ASSERT_EQ(0, lstat(dbPath().c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

// A journal of root's beside the user's store is not the store's: SQLite
// would give it to the store's owner, play it back or remove it. It is not
// used, and the store is not replaced for it.
TEST_F(RootInTheUsersFolderTest, ARootJournalBesideTheUsersStoreIsLeftAsItIs) {
    {
        OPDSession session;
        ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
        ASSERT_EQ(kOpdSuccess, opd_setValueWithFields(&session, "d", "s", "k", "kept"));
    }
    struct stat db;
    ASSERT_EQ(0, lstat(dbPath().c_str(), &db));
    // The store must belong to the console user here, so that a journal of root's beside it is not
    // the store's own.
    ASSERT_NE(0u, db.st_uid) << "the store is not the console user's";
    const std::string journal = dbPath() + "-journal";
    const std::string secret = "root-only secret text " + std::string(4096, 'S');
    // A journal of root's with mode 0600 and content that must neither be played back nor removed.
    ASSERT_TRUE(testsupport::writeFile(journal, secret, 0600));
    struct stat before;
    ASSERT_EQ(0, lstat(journal.c_str(), &before));

    {
        OPDSession session;
        if (opd_openSession(&session, dbPath()) == kOpdSuccess)
            EXPECT_NE(kOpdSuccess, opd_setValueWithFields(&session, "d", "s", "k2", "v"));
    }
    expectLeftAsItIs(journal, before, 0600, secret, "the journal");
    struct stat after;
    ASSERT_EQ(0, lstat(dbPath().c_str(), &after));
    EXPECT_EQ(db.st_ino, after.st_ino) << "the store was replaced";
    // Once the journal is gone, the same store opens and its earlier value is still there.
    unlink(journal.c_str());
    OPDSession session;
    ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
    std::vector<opmData> rows;
    ASSERT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "d", "s", "k", &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("kept", rows[0].value);
}

// A statement that stays busy is tried 6 times, 0.5 s apart.
TEST_F(OPDSessionTest, AStatementThatStaysBusyGivesUpAfterSixTries) {
    OPDSession session;
    ASSERT_EQ(kOpdSuccess, opd_openSession(&session, dbPath()));
    Connection other(dbPath());
    // The other connection holds an exclusive lock inside an open transaction, so every try by the
    // layer finds the file busy.
    ASSERT_TRUE(other.run("BEGIN EXCLUSIVE; INSERT INTO opm_data VALUES ('d','s','k','v');"));
    sqlite3_busy_timeout(session.db, 0);  // only the layer's own retries
    std::vector<opmData> rows;
    EXPECT_EQ(kOpdErrBusy, opd_getRecordsWithFields(&session, {"value"}, "d", "s", "k", &rows));
    // The test clock only records the sleeps, so the 3000 ms are checked without the test waiting
    // that long.
    EXPECT_EQ(3000, clock.totalSleptMs());
    ASSERT_TRUE(other.run("COMMIT"));
    // After the commit releases the lock, the same read succeeds and sees the other connection's
    // row.
    EXPECT_EQ(kOpdSuccess, opd_getRecordsWithFields(&session, {"value"}, "d", "s", "k", &rows));
    EXPECT_EQ(1u, rows.size());
}

}  // namespace
