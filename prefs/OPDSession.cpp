/*
 * Keeps one SQLite connection per OPDSession for the preference store's opm_data table (domain,
 * subDomain, key to value) and its opm_meta table. opd_openSession calls opd_initDbWithPath, which
 * can create the folder and file, opens the file without following links, sets a busy timeout and
 * creates or checks the schema through opd_createUpdateDb. A status that opdStatusMeansDamaged
 * accepts gets the file deleted so it can be made anew. Every statement goes through
 * runWithRetries, which retries busy results and maps SQLite codes to kOpd statuses, and writes
 * run inside named transactions. opd_tryDBDeleteRecreate and opd_consumeRecreatedDB share the
 * session's recreatePending flag to finish a recreation later, and the retry clock and the
 * one-time permission recovery are process-wide atomics.
 */
#include "prefs/OPDSession.h"

#include "platform/RegularFile.h"
#include "platform/Users.h"
#include "prefs/DatabaseFiles.h"
#include "prefs/PlatformIdentity.h"
#include "prefs/util/Logger.h"
#include "prefs/util/NativeUtils.h"
#include "util/Clock.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kComponent = "OPM";
// Six tries in all, with 500 ms slept after each busy result, on top of the connection's own 2000
// ms busy wait inside each try.
const int kAttempts = 6;
const int64_t kBusySleepMs = 500;
const int kBusyTimeoutMs = 2000;

// The primary key on (domain, subDomain, key) is what lets INSERT OR REPLACE in
// opd_setValueWithFields overwrite an existing value instead of adding a row.
const char* const kCreateDataTable =
    "CREATE TABLE IF NOT EXISTS opm_data ( domain varchar(25), subDomain varchar(25), key varchar(100), value TEXT, "
    "PRIMARY KEY (domain, subDomain, key) );";
const char* const kCreateMetaTable =
    "CREATE TABLE IF NOT EXISTS opm_meta ( key varchar(25), value TEXT, constraint pk PRIMARY KEY (key) )";
// Written as both the schema and the compatibility version; opd_updateOPDSchema compares both
// against 1.
const char* const kSchemaVersion = "1";

// Writes of this process may replace a file they are not allowed to write,
// once.
std::atomic<bool> permissionRecoveryAvailable{true};
// Null means Clock::real(); opd_useClock lets a test put in its own clock so that retries do not
// really sleep.
std::atomic<Clock*> retryClock{nullptr};

Logger* log() {
    return Logger::getInstance();
}

Clock& retrySleepClock() {
    Clock* c = retryClock.load();
    return c ? *c : Clock::real();
}

typedef int (*RowCallback)(void*, int, char**, char**);

// One run of `sql`: prepared, bound, stepped to its end. Rows go to the
// callback only once the whole statement succeeded, so that a retried
// statement never delivers a row twice.
int runOnce(sqlite3* db, const std::string& sql, const std::vector<std::string>& parameters, RowCallback callback,
            void* context) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_finalize on a null statement is a no-op, so it is called here whether or not
        // prepare produced one.
        sqlite3_finalize(statement);
        return rc;
    }
    // Parameters bind to ?1, ?2 and so on in order. SQLITE_TRANSIENT makes SQLite copy each value,
    // so the strings need not outlive the statement. Binding stops at the first failure.
    for (size_t i = 0; i < parameters.size() && rc == SQLITE_OK; ++i)
        rc = sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].data(),
                               static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return rc;
    }
    std::vector<std::vector<std::string>> values;
    std::vector<std::vector<bool>> isNull;
    std::vector<std::string> names;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(statement, c);
        names.push_back(name ? name : "");
    }
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        values.emplace_back();
        isNull.emplace_back();
        for (int c = 0; c < columns; ++c) {
            // The text is copied at once because SQLite's pointer is only valid until the next
            // step. A NULL column is recorded separately so the callback can be given a null
            // pointer for it.
            const unsigned char* text = sqlite3_column_text(statement, c);
            const int bytes = sqlite3_column_bytes(statement, c);
            isNull.back().push_back(text == nullptr);
            values.back().push_back(text ? std::string(reinterpret_cast<const char*>(text), bytes) : std::string());
        }
    }
    sqlite3_finalize(statement);
    // A step that fails after some rows throws those rows away, so a retry starts from nothing.
    if (rc != SQLITE_DONE) return rc;
    if (callback) {
        std::vector<char*> namePointers;
        for (std::string& n : names) namePointers.push_back(&n[0]);
        for (size_t r = 0; r < values.size(); ++r) {
            std::vector<char*> valuePointers;
            // For an empty value, &s[0] points at the string's terminating NUL, so the callback
            // sees "" and never a null pointer for a non-NULL column.
            for (int c = 0; c < columns; ++c) valuePointers.push_back(isNull[r][c] ? nullptr : &values[r][c][0]);
            // A nonzero return from the callback stops delivery of further rows but still counts
            // as success.
            if (callback(context, columns, valuePointers.data(), namePointers.data()) != 0) break;
        }
    }
    return SQLITE_OK;
}

int runWithRetries(sqlite3* db, const std::string& sql, const std::vector<std::string>& parameters,
                   RowCallback callback, void* context, const char* failureFormat) {
    int rc = SQLITE_OK;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        rc = runOnce(db, sql, parameters, callback, context);
        if (rc == SQLITE_OK) return kOpdSuccess;
        // Extended result codes keep the primary code in the low byte; SQLITE_BUSY_SNAPSHOT (517)
        // masked gives 5, SQLITE_BUSY. Any other error stops the retries at once.
        if ((rc & 0xff) != SQLITE_BUSY) break;
        retrySleepClock().sleepMs(kBusySleepMs);
    }
    log()->logWarn(kComponent, failureFormat, rc, sqlite3_errmsg(db));
    // Only the statement's text, with its placeholders: values never reach
    // the log.
    log()->logWarn(kComponent, "Sql Query Failed %s.", sql.c_str());
    return opdStatusFromSqlite(rc);
}

bool hasConnection(const OPDSession* session) {
    return session != nullptr && session->db != nullptr;
}

// Creates the database file without following a link planted at its path,
// mode 0644, given to the console user when root makes it in that user's
// home. True when it was made or is there already.
bool createDatabaseFile(const std::string& path, int& error) {
    error = 0;
    bool made = false;
    // O_EXCL makes an existing file fail with EEXIST, which counts as success; any other errno is
    // left in error for the caller to map.
    const int fd = platform::openUnderRule(path, O_WRONLY | O_CREAT | O_EXCL, 0644, databaseFileRule(), nullptr, &made);
    if (fd < 0) {
        error = errno;
        return error == EEXIST;
    }
    if (fchmod(fd, 0644) != 0) { /* the umask already limits it */
    }
    uid_t uid;
    gid_t gid;
    std::string user;
    if (geteuid() == 0 && utilIsInConsoleUserHome(path) && platform::Users::consoleUser(uid, user, gid) && uid != 0 &&
        fchown(fd, uid, gid) != 0) { /* the file stays root's, readable by the user */
    }
    close(fd);
    return true;
}

void closeConnection(OPDSession* session, const char* failureMessage) {
    if (sqlite3_close(session->db) != SQLITE_OK) log()->logWarn(kComponent, "%s", failureMessage);
    session->db = nullptr;
}

// Deletes the database file, but only one that may be used (see
// DatabaseFiles.h): a link, another user's file or a second name of a file
// stays where it is.
bool deleteDatabaseFile(const std::string& path) {
    std::string why;
    if (removeDatabaseFile(path, &why)) return true;
    log()->logWarn(kComponent, "The database file %s is left as it is: %s", path.c_str(), why.c_str());
    return false;
}

}  // namespace

OPDSession::OPDSession() : db(nullptr), recreatePending(false) {}

// The retried close runs first. If a connection is still left, sqlite3_close_v2 releases it once
// its outstanding statements are finished instead of failing as busy.
OPDSession::~OPDSession() {
    if (db) opd_closeSession(this);
    if (db) {
        sqlite3_close_v2(db);
        db = nullptr;
    }
}

void opd_useClock(Clock* c) {
    retryClock.store(c);
}

int opdStatusFromSqlite(int sqliteResult) {
    // The low byte is the primary code, so SQLITE_IOERR_READ (266) maps to kOpdErrIO like
    // SQLITE_IOERR (10).
    switch (sqliteResult & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return kOpdSuccess;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_AUTH:
            return kOpdErrAuth;
        case SQLITE_BUSY:
            return kOpdErrBusy;
        case SQLITE_NOMEM:
            return kOpdErrNoMemory;
        case SQLITE_IOERR:
        case SQLITE_FULL:
            return kOpdErrIO;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kOpdErrCorrupt;
        case SQLITE_NOTFOUND:
        case SQLITE_EMPTY:
            return kOpdErrNotFound;
        case SQLITE_CONSTRAINT:
            return kOpdErrConstraint;
        default:
            return kOpdErrGeneral;
    }
}

bool opdStatusMeansDamaged(int status) {
    // Only these statuses lead callers to delete the file; busy, permission and I/O failures leave
    // its contents alone.
    return status == kOpdErrCorrupt || status == kOpdErrGeneral || status == kOpdErrNoDatabase;
}

int sqlSingleValueCallback(void* out, int columns, char** values, char** /*names*/) {
    if (!out || columns <= 0) return 0;
    std::string* text = static_cast<std::string*>(out);
    // This runs once per row and each column overwrites the one before, so the last column of the
    // last row is what remains. A NULL value becomes "".
    for (int c = 0; c < columns; ++c) *text = values && values[c] ? values[c] : "";
    return 0;
}

int sqlOpmDataCallback(void* rows, int columns, char** values, char** names) {
    // A row whose first column is NULL is only logged and skipped; returning 0 lets the remaining
    // rows through.
    if (!rows || !names || !values || !values[0]) {
        log()->logWarn(kComponent, "Invalid arguments to sqlOpmDataCallback");
        return 0;
    }
    opmData record;
    bool filled = false;
    for (int c = 0; c < columns; ++c) {
        if (!values[c] || !names[c]) continue;
        const std::string name = names[c];
        // Fields are matched by column name, so a query that selects only some of the four columns
        // fills only those fields; unknown names are ignored.
        std::string* field = name == "domain"      ? &record.domain
                             : name == "subDomain" ? &record.subDomain
                             : name == "key"       ? &record.key
                             : name == "value"     ? &record.value
                                                   : nullptr;
        if (field) {
            *field = values[c];
            filled = true;
        }
    }
    // A row with no matching non-NULL column adds nothing.
    if (filled) static_cast<std::vector<opmData>*>(rows)->push_back(record);
    return 0;
}

int executeGeneralSQLQuery(sqlite3* db, const std::string& sql, std::string* out,
                           const std::vector<std::string>& parameters) {
    if (!db || sql.empty()) {
        log()->logWarn(kComponent, "Invalid arguments to executeGeneralSQLQuery");
        return kOpdErrInvalidArgs;
    }
    // With no out the statement still runs, but its rows are discarded.
    return runWithRetries(db, sql, parameters, out ? sqlSingleValueCallback : nullptr, out,
                          "Error could not executeGeneralSQLQuery. error :%d errorMsg: %s");
}

int executeOpmDataSQLQuery(sqlite3* db, const std::string& sql, std::vector<opmData>* rows,
                           const std::vector<std::string>& parameters) {
    if (!db || sql.empty()) {
        log()->logWarn(kComponent, "Invalid arguments to executeOpmDataSQLQuery");
        return kOpdErrInvalidArgs;
    }
    return runWithRetries(db, sql, parameters, rows ? sqlOpmDataCallback : nullptr, rows,
                          "Error could not executeGeneralSQLQuery. error :%d errorMsg:%s");
}

int opd_openSession(OPDSession* session, const std::string& path) {
    if (!session) return kOpdErrInvalidArgs;
    if (hasConnection(session)) {
        log()->logInfo(kComponent, "OPM db session is already initialized in opd_openSession");
        return kOpdSuccess;
    }
    std::string nativePath;
    utilCStringToString(path.c_str(), nativePath);
    int status;
    if (utilFileExistsAtPath(nativePath)) {
        setFileAttributesToDefault(nativePath);
        status = opd_initDbWithPath(session, nativePath, false);
    } else {
        status = opd_initDbWithPath(session, nativePath, true);
    }
    // Made anew only when damaged: a file that is busy or cannot be read just
    // now keeps what it holds.
    if (status != kOpdSuccess && opdStatusMeansDamaged(status) && deleteDatabaseFile(nativePath)) {
        log()->logInfo(kComponent,
                       "Deleted opm.db file with incorrect permissions now recreating one with default permissions");
        // The file is recreated only once here; the second attempt's status is returned whatever
        // it is.
        return opd_initDbWithPath(session, nativePath, true);
    }
    return status;
}

int opd_initDbWithPath(OPDSession* session, const std::string& path, bool create) {
    if (!session || path.empty()) return kOpdErrInvalidArgs;
    if (!utilFileExistsAtPath(path)) {
        if (!create) {
            log()->logWarn(kComponent, "database is not present at path:%s", path.c_str());
            // kOpdErrNoDatabase counts as damage, which sends opd_consumeRecreatedDB into
            // opd_tryDBDeleteRecreate when its file has gone.
            return kOpdErrNoDatabase;
        }
        std::string folder = path;
        if (!utilRemoveLastPathComponent(folder)) {
            log()->logError(kComponent, "Failed in removing db name from its path");
            return kOpdErrNoDatabase;
        }
        // A bare file name leaves folder empty, and no directory is created for it.
        if (!folder.empty() && !utilCreateDirectory(folder)) {
            log()->logError(kComponent, "Failed in directory creation at path");
            return kOpdErrNoDatabase;
        }
        int error = 0;
        if (!createDatabaseFile(path, error)) {
            log()->logWarn(kComponent, "Failed in creating opm database file error:%d", error);
            // Permission errors and ELOOP, a link at the path, map to kOpdErrAuth, which
            // opdStatusMeansDamaged does not accept, so opd_openSession does not delete the file.
            return error == EACCES || error == EPERM || error == ELOOP ? kOpdErrAuth : kOpdErrGeneral;
        }
    }
    if (!guardDatabaseFiles()) {
        log()->logWarn(kComponent, "Failed in opening opm database: its files cannot be opened safely");
        return kOpdErrAuth;
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // Even a failed open hands out a connection that must be closed.
        sqlite3_close(db);
        const int status = opdStatusFromSqlite(rc);
        // A damaged file is deleted here but not reopened; opd_openSession makes the one new
        // attempt.
        if (opdStatusMeansDamaged(status)) deleteDatabaseFile(path);
        log()->logWarn(kComponent, "Failed in opening opm database error:%d  errorMsg:%s", rc, message.c_str());
        return status;
    }
    // The connection is stored before the schema step because opd_createUpdateDb and everything it
    // calls require hasConnection.
    session->db = db;
    if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK)
        log()->logWarn(kComponent, "Failed in setting timeout for the database");
    const int status = opd_createUpdateDb(session);
    if (status != kOpdSuccess) {
        closeConnection(session, "Failed in closing sqlite db in opd_initDbWithPath");
        if (opdStatusMeansDamaged(status)) deleteDatabaseFile(path);
        return status;
    }
    // dbPath is set only after a full success; opd_tryDBDeleteRecreate, opd_consumeRecreatedDB and
    // the permission recovery in writeInTransaction reopen this path.
    session->dbPath = path;
    return kOpdSuccess;
}

int opd_createUpdateDb(OPDSession* session) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_createUpdateDb");
        return kOpdErrNotInitialized;
    }
    std::string count;
    const int status = executeGeneralSQLQuery(session->db, "select count(*) from sqlite_master", &count);
    if (status != kOpdSuccess) {
        log()->logWarn(kComponent, "Failed in looking for opm_data table");
        return status;
    }
    // A count of "0" means a file with no schema objects at all, which gets both tables; any other
    // count is taken as an existing schema whose version is checked.
    return count == "0" ? opd_createOPDSchema(session) : opd_updateOPDSchema(session);
}

int opd_closeSession(OPDSession* session) {
    if (!hasConnection(session)) return kOpdSuccess;
    int rc = SQLITE_OK;
    // A busy close, caused by unfinished statements, is retried with sleeps only between attempts;
    // any other error stops at once.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        rc = sqlite3_close(session->db);
        if (rc == SQLITE_OK) {
            session->db = nullptr;
            return kOpdSuccess;
        }
        if (rc != SQLITE_BUSY) break;
        if (attempt < kAttempts) retrySleepClock().sleepMs(kBusySleepMs);
    }
    log()->logWarn(kComponent, "Failed to close opm database with sqliteCloseStatus as %d", rc);
    return opdStatusFromSqlite(rc);
}

int opd_executeTransactionCommand(OPDSession* session, const std::string& command, const std::string& name) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_beginTransaction");
        return kOpdErrNotInitialized;
    }
    if (command.empty() || name.empty()) {
        log()->logWarn(kComponent, "Invalid arguments to opd begin transaction");
        return kOpdErrInvalidArgs;
    }
    // The names are this layer's own constants.
    return executeGeneralSQLQuery(session->db, command + "\"" + name + "\"", nullptr);
}

int opd_beginTransaction(OPDSession* session, const std::string& name) {
    return opd_executeTransactionCommand(session, "BEGIN TRANSACTION ", name);
}

int opd_rollbackTransaction(OPDSession* session, const std::string& name) {
    return opd_executeTransactionCommand(session, "ROLLBACK TRANSACTION ", name);
}

int opd_endTransaction(OPDSession* session, const std::string& name) {
    return opd_executeTransactionCommand(session, "END TRANSACTION ", name);
}

int opd_getOpdSchemaVersion(OPDSession* session, std::string* schemaVersion, std::string* compatibilityVersion) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_getOpdSchemaVersion");
        return kOpdErrNotInitialized;
    }
    int status =
        executeGeneralSQLQuery(session->db, "SELECT value FROM opm_meta WHERE key='schema_version'", schemaVersion);
    if (status == kOpdSuccess)
        status = executeGeneralSQLQuery(
            session->db, "SELECT value FROM opm_meta WHERE key='schema_compatibility_version'", compatibilityVersion);
    return status;
}

int opd_createOPDSchema(OPDSession* session) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_createOPDSchema");
        return kOpdErrNotInitialized;
    }
    const std::string name = "CREATE DB";
    int status = opd_beginTransaction(session, name);
    if (status != kOpdSuccess) {
        log()->logWarn(kComponent, "Failed in begin db create transaction");
        opd_rollbackTransaction(session, name);
        return status;
    }
    status = executeGeneralSQLQuery(session->db, kCreateDataTable, nullptr);
    if (status != kOpdSuccess) {
        log()->logWarn(kComponent, "Failed in create opm_data table creation");
        opd_rollbackTransaction(session, name);
        return status;
    }
    status = executeGeneralSQLQuery(session->db, kCreateMetaTable, nullptr);
    if (status != kOpdSuccess) {
        log()->logWarn(kComponent, "Failed in create opm_meta table creation");
        opd_rollbackTransaction(session, name);
        return status;
    }
    status = executeGeneralSQLQuery(session->db,
                                    std::string("INSERT OR REPLACE INTO ") +
                                        "opm_meta (key,value) VALUES ('schema_version','" + kSchemaVersion + "')",
                                    nullptr);
    if (status == kOpdSuccess)
        status = executeGeneralSQLQuery(session->db,
                                        std::string("INSERT OR REPLACE INTO ") +
                                            "opm_meta (key,value) VALUES ('schema_compatibility_version','" +
                                            kSchemaVersion + "')",
                                        nullptr);
    // A schema that was rolled back is a failure, whatever step undid it.
    if (status != kOpdSuccess) {
        opd_rollbackTransaction(session, name);
        return status;
    }
    status = opd_endTransaction(session, name);
    if (status != kOpdSuccess) {
        log()->logWarn(kComponent, "Failed in end opm db creation");
        opd_rollbackTransaction(session, name);
        return status;
    }
    return kOpdSuccess;
}

int opd_updateOPDSchema(OPDSession* session) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_updateOPDSchema");
        return kOpdErrNotInitialized;
    }
    std::string version, compatibility;
    const int status = opd_getOpdSchemaVersion(session, &version, &compatibility);
    if (status != kOpdSuccess) {
        log()->logWarn(kComponent, "Failed in retreiving the current db version");
        return status;
    }
    // atoi gives 0 for an empty or non-numeric text, so a missing meta row takes the first branch.
    // Both branches only log and return kOpdSuccess.
    if (std::atoi(version.c_str()) < 1 || std::atoi(compatibility.c_str()) < 1) {
        log()->logInfo(kComponent,
                       "Db version is less than the version expected by library, functionality not implemented yet");
    } else {
        log()->logInfo(kComponent,
                       "Schema version and schema compatibility version are same or greater than current\n");
    }
    return kOpdSuccess;
}

int opd_buildWhereClause(const std::string& domain, const std::string& subDomain, const std::string& key,
                         std::string* statement, std::vector<std::string>* parameters) {
    // With all three empty, the statement is left untouched and selects every row.
    if (domain.empty() && subDomain.empty() && key.empty()) {
        log()->logDebug(kComponent, "since all where clauses are empty, not required to create where clause");
        return kOpdSuccess;
    }
    std::string clause = "WHERE ";
    const std::pair<const char*, const std::string*> parts[] = {
        {"domain", &domain}, {"subDomain", &subDomain}, {"key", &key}};
    for (const auto& part : parts) {
        if (part.second->empty()) continue;
        // Values travel only as bound parameters; the column names are fixed. A domain "d" and key
        // "k" give "WHERE domain = ? AND key = ?" with parameters {"d","k"}.
        clause += std::string(part.first) + " = ?" + " AND ";
        parameters->push_back(*part.second);
    }
    // Removes the trailing " AND ", which is 5 characters.
    clause.erase(clause.size() - 5);
    *statement += clause;
    return kOpdSuccess;
}

int opd_getRecordsWithFields(OPDSession* session, const std::vector<std::string>& columns, const std::string& domain,
                             const std::string& subDomain, const std::string& key, std::vector<opmData>* rows) {
    // The column names are pasted into the SQL text, so only the four known names are accepted; an
    // empty list is refused.
    bool known = !columns.empty();
    for (const std::string& c : columns)
        known = known && (c == "domain" || c == "subDomain" || c == "key" || c == "value");
    if (!known) {
        log()->logWarn(kComponent, "Invalid arguments to opd_getRecordsWithFields");
        return kOpdErrInvalidArgs;
    }
    std::string sql = "SELECT ";
    // The columns {"key","value"} give "SELECT key,value".
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? "," : "") + columns[i];
    sql += " FROM  opm_data ";
    std::vector<std::string> parameters;
    opd_buildWhereClause(domain, subDomain, key, &sql, &parameters);
    // A null session passes a null db, which executeOpmDataSQLQuery rejects as invalid arguments.
    return executeOpmDataSQLQuery(session ? session->db : nullptr, sql, rows, parameters);
}

namespace {

// Runs one write in the "setValueTransaction" transaction; `function` names
// the caller in the log lines. With `repairPermission`, a permission failure
// replaces the file once per process (11 all the same).
int writeInTransaction(OPDSession* session, const char* function, const std::string& sql,
                       const std::vector<std::string>& parameters, bool repairPermission) {
    const std::string name = "setValueTransaction";
    int status = opd_beginTransaction(session, name);
    if (status != kOpdSuccess) {
        log()->logError(kComponent, "Failed in begin set transaction in %s with error as : %d", function, status);
        // The status from begin is logged but reported as kOpdErrTransaction.
        return kOpdErrTransaction;
    }
    status = executeGeneralSQLQuery(session->db, sql, nullptr, parameters);
    bool available = true;
    if (repairPermission && status == kOpdErrAuth &&
        permissionRecoveryAvailable.compare_exchange_strong(available, false)) {
        log()->logInfo(kComponent, "Permission issue while setting value in database");
        opd_rollbackTransaction(session, name);
        // The connection must be closed before its file can be deleted and made anew.
        const int rc = sqlite3_close(session->db);
        session->db = nullptr;
        if (rc != SQLITE_OK) {
            log()->logError(kComponent, "Failed in closing the database");
            return kOpdErrAuth;
        }
        if (deleteDatabaseFile(session->dbPath)) {
            log()->logInfo(
                kComponent,
                "Deleted opm.db file with incorrect permissions now recreating one with default permissions");
            // The status of the reopen is not used; the write itself has failed and kOpdErrAuth is
            // returned either way.
            opd_initDbWithPath(session, session->dbPath, true);
        } else {
            log()->logError(kComponent, "Failed in deleting the database file");
        }
        return kOpdErrAuth;
    }
    if (status != kOpdSuccess) {
        log()->logError(kComponent, "Failed in setting value for key in %s with error as : %d", function, status);
        // A rollback failure is only logged; the write's own status is returned.
        if (opd_rollbackTransaction(session, name) != kOpdSuccess)
            log()->logError(kComponent, "Failed in rollback set transaction in %s", function);
        return status;
    }
    status = opd_endTransaction(session, name);
    if (status != kOpdSuccess) {
        log()->logError(kComponent, "Failed in end set transaction in %s with error: %d", function, status);
        return kOpdErrTransaction;
    }
    return kOpdSuccess;
}

}  // namespace

int opd_setValueWithFields(OPDSession* session, const std::string& domain, const std::string& subDomain,
                           const std::string& key, const std::string& value) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_setValueWithFields");
        return kOpdErrNotInitialized;
    }
    // All three fields are needed to write, while a delete may leave key empty.
    if (domain.empty() || subDomain.empty() || key.empty()) {
        log()->logWarn(kComponent, "Invalid arguments to opd_setValueWithFields");
        return kOpdErrInvalidArgs;
    }
    return writeInTransaction(session, "opd_setValueWithFields",
                              "INSERT OR REPLACE INTO opm_data (domain, subDomain, key, value) VALUES (?,?,?,?)",
                              {domain, subDomain, key, value}, true);
}

int opd_deleteRecordWithFields(OPDSession* session, const std::string& domain, const std::string& subDomain,
                               const std::string& key) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_deleteRecordWithFields");
        return kOpdErrNotInitialized;
    }
    if (domain.empty() || subDomain.empty()) {
        log()->logWarn(kComponent, "Invalid arguments to opd_deleteRecordWithFields");
        return kOpdErrInvalidArgs;
    }
    std::string sql = "DELETE FROM opm_data WHERE domain=? AND subDomain=?";
    std::vector<std::string> parameters = {domain, subDomain};
    // An empty key deletes every key under the domain and subDomain pair.
    if (!key.empty()) {
        sql += " AND key=?";
        parameters.push_back(key);
    }
    // Deletes never take the permission recovery path.
    return writeInTransaction(session, "opd_deleteRecordWithFields", sql, parameters, false);
}

int opd_testDummyRecordWrite(OPDSession* session) {
    // Writing and then deleting a dummy row checks that the file can really be written; only the
    // write's status is returned.
    const int status = opd_setValueWithFields(session, "DummyDomain", "DummySubDomain", "DummyKey", "DummyValue");
    if (status != kOpdSuccess) {
        log()->logInfo(kComponent, "Failed to write dummy record in opm.db with error: %d", status);
        return status;
    }
    if (opd_deleteRecordWithFields(session, "DummyDomain", "DummySubDomain", "DummyKey") != kOpdSuccess)
        log()->logInfo(kComponent, "Failed to delete dummy record entered in opm.db");
    return status;
}

int opd_tryDBDeleteRecreate(OPDSession* session) {
    if (!hasConnection(session)) {
        log()->logWarn(kComponent, "OPM db is not initialized in opd_tryDBDeleteRecreate");
        return kOpdErrNotInitialized;
    }
    const int closeStatus = opd_closeSession(session);
    if (closeStatus != kOpdSuccess)
        log()->logWarn(kComponent, "OPM db session closing failed in opd_tryDBDeleteRecreate with opdStatus: %d ",
                       closeStatus);
    // When the file cannot be deleted, recreatePending is set so that opd_consumeRecreatedDB tries
    // again later.
    if (deleteDatabaseFile(session->dbPath)) {
        log()->logInfo(kComponent, "Deleted corrupted opm.db file successfully in opd_tryDBDeleteRecreate");
        const int status = opd_initDbWithPath(session, session->dbPath, true);
        if (status != kOpdSuccess)
            log()->logInfo(kComponent,
                           "failed in recreating DB after corrupted DB deletion in opd_tryDBDeleteRecreate");
        return status;
    }
    session->recreatePending = true;
    log()->logInfo(
        kComponent,
        "Deletion of corrup opm.db file failed in opd_tryDBDeleteRecreate - there might be other open handles");
    // This returns the close status, which is success when the close worked even though nothing
    // was recreated.
    return closeStatus;
}

int opd_consumeRecreatedDB(OPDSession* session) {
    if (!session) return kOpdErrInvalidArgs;
    if (!session->recreatePending) {
        log()->logTrace(kComponent, "Sqlite db is already properly initialized so opd_consumeRecreatedDB is a no-op");
        return kOpdSuccess;
    }
    // Reopens the existing file without creating one; a missing file gives kOpdErrNoDatabase.
    int status = opd_initDbWithPath(session, session->dbPath, false);
    if (status == kOpdSuccess) status = opd_testDummyRecordWrite(session);
    if (status == kOpdSuccess) {
        session->recreatePending = false;
        return kOpdSuccess;
    }
    log()->logTrace(kComponent, "failed in opd_initDbWithPath in opd_consumeRecreatedDB");
    // Falls back to another delete and recreate, which may leave recreatePending set again.
    return opd_tryDBDeleteRecreate(session);
}

bool opd_isInitialized(const OPDSession* session) {
    return hasConnection(session);
}
