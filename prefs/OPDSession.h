// The OPD layer: the preference database file opm.db, an SQLite 3 database
// of two tables:
//
//   opm_data (domain, subDomain, key, value; the first three unique together)
//   opm_meta (key, value): "schema_version" and "schema_compatibility_version",
//            both "1"
//
// The layer opens the file (making it, its folders and its schema when
// missing), runs statements with retries while another process holds the
// file, turns SQLite's result codes into its own status codes, reads, writes
// and deletes records, and replaces a damaged file by a fresh one.
//
// Outside values (names and values of records) reach SQL only as bound
// parameters, and no value is ever logged. The file is created, and its mode
// reset, without following a link planted at its path; every file SQLite
// opens or removes for it follows the rule for files in a user's folder
// (DatabaseFiles.h), and one that fails it is neither used, nor given a
// mode, nor deleted (the open answers 11). A file is deleted and
// made anew only when it is damaged (corrupt, not a database, or without its
// meta table); one that is only busy, short of memory, hit by an I/O error or
// not accessible is left as it is and the status says why.
//
// All functions answer an OPD status (0 success) and log through the store's
// Logger with the component "OPM".
//
// Thread safety: one session is used by one thread at a time. Other
// processes may use the same file at once: SQLite's locking, a 2 s busy
// time-out and the retries below are the only coordination.
#ifndef JRX_PREFS_OPDSESSION_H
#define JRX_PREFS_OPDSESSION_H

#include <string>
#include <vector>

struct sqlite3;
class Clock;

// OPD status codes.
enum {
    kOpdSuccess = 0,
    kOpdErrNotInitialized = 1,  // no open connection
    kOpdErrNoMemory = 3,
    kOpdErrIO = 4,  // I/O error or disk full
    kOpdErrConstraint = 6,
    kOpdErrNotFound = 8,
    kOpdErrInvalidArgs = 10,
    kOpdErrAuth = 11,  // permission denied, read-only, cannot open
    kOpdErrGeneral = 12,
    kOpdErrBusy = 14,        // still busy after all retries
    kOpdErrNoDatabase = 17,  // missing and not to be created, or no folder
    kOpdErrCorrupt = 18,     // corrupt file or not a database
    kOpdErrTransaction = 19  // a transaction could not be begun or ended
};

// One row of opm_data; a column not selected stays empty.
struct opmData {
    std::string domain;
    std::string subDomain;
    std::string key;
    std::string value;
};

// One open (or closed) database; closes its connection when destroyed.
struct OPDSession {
    OPDSession();
    ~OPDSession();
    OPDSession(const OPDSession&) = delete;
    OPDSession& operator=(const OPDSession&) = delete;

    sqlite3* db;           // null when no connection is open
    std::string dbPath;    // path of the last successful open
    bool recreatePending;  // a corrupt file could not be deleted
};

// The OPD status of an SQLite result code.
int opdStatusFromSqlite(int sqliteResult);

// Whether an open that failed with `status` means the file is damaged and
// may be replaced (corrupt, not a database, no meta table, missing).
bool opdStatusMeansDamaged(int status);

// Runs one statement with `parameters` bound to its "?" in order, up to 6
// times while the file is busy (0.5 s apart). `out` (may be null) receives
// the last column of the last row; `rows` receives each row's columns named
// domain, subDomain, key and value. A null connection or empty statement is
// refused (10).
int executeGeneralSQLQuery(sqlite3* db, const std::string& sql, std::string* out,
                           const std::vector<std::string>& parameters = {});
int executeOpmDataSQLQuery(sqlite3* db, const std::string& sql, std::vector<opmData>* rows,
                           const std::vector<std::string>& parameters = {});

// The row callbacks of the two statement runners: (out, column count, values,
// names); a null value counts as empty. 0: go on.
int sqlSingleValueCallback(void* out, int columns, char** values, char** names);
int sqlOpmDataCallback(void* rows, int columns, char** values, char** names);

// Opens `path` (resetting an existing file's mode to 0644), making it when
// missing and making it anew once when it is damaged. 0 when open (also when
// it was open already).
int opd_openSession(OPDSession* session, const std::string& path);
// Opens `path`; without `create` a missing file gives 17. With `create` the
// missing folders (and the file, mode 0644) are made. Then the schema is
// made or checked. On failure the connection is closed, and a damaged file
// is deleted.
int opd_initDbWithPath(OPDSession* session, const std::string& path, bool create);
// Makes the schema in an empty database, checks it in another.
int opd_createUpdateDb(OPDSession* session);
// Closes the connection (up to 6 tries while busy); 0 when closed or when
// none was open; the handle stays on failure.
int opd_closeSession(OPDSession* session);

// BEGIN TRANSACTION, ROLLBACK TRANSACTION or END TRANSACTION with the name
// between double quotes.
int opd_executeTransactionCommand(OPDSession* session, const std::string& command, const std::string& name);
int opd_beginTransaction(OPDSession* session, const std::string& name);
int opd_rollbackTransaction(OPDSession* session, const std::string& name);
int opd_endTransaction(OPDSession* session, const std::string& name);

int opd_getOpdSchemaVersion(OPDSession* session, std::string* schemaVersion, std::string* compatibilityVersion);
// Makes both tables and the version rows in one transaction; on failure it
// is rolled back and the failing statement's status returned.
int opd_createOPDSchema(OPDSession* session);
// Reads the versions (failure: their status); no migration exists.
int opd_updateOPDSchema(OPDSession* session);

// Appends "WHERE domain = ? AND subDomain = ? AND key = ?" for the non-empty
// parts (nothing when all are empty) and their values to `parameters`. 0.
int opd_buildWhereClause(const std::string& domain, const std::string& subDomain, const std::string& key,
                         std::string* statement, std::vector<std::string>* parameters);
// SELECT of `columns` (of domain, subDomain, key, value) of the matching rows.
int opd_getRecordsWithFields(OPDSession* session, const std::vector<std::string>& columns, const std::string& domain,
                             const std::string& subDomain, const std::string& key, std::vector<opmData>* rows);
// Inserts or replaces one record in its own transaction. A permission
// failure replaces the file once per process (11 all the same).
int opd_setValueWithFields(OPDSession* session, const std::string& domain, const std::string& subDomain,
                           const std::string& key, const std::string& value);
// Deletes the record, or with an empty key every record of domain and
// subDomain.
int opd_deleteRecordWithFields(OPDSession* session, const std::string& domain, const std::string& subDomain,
                               const std::string& key);

// Writes and deletes a dummy record; the write's status.
int opd_testDummyRecordWrite(OPDSession* session);
// Closes, deletes and makes anew a corrupt file; when it cannot be deleted,
// marks the session for a reopen on its next use.
int opd_tryDBDeleteRecreate(OPDSession* session);
// Reopens and tests a file marked for it; 0 at once when none is.
int opd_consumeRecreatedDB(OPDSession* session);
bool opd_isInitialized(const OPDSession* session);

// The clock of the retry sleeps (null: the real one); tests use their own.
void opd_useClock(Clock* clock);

#endif
