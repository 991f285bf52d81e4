// DatabaseFiles: the preference database and the files SQLite keeps beside
// it (its rollback journal, a write-ahead log and its shared memory) lie in
// the console user's home, where that user may plant anything. Every one of
// them that SQLite opens or removes follows the rule for files where another
// user may write (platform/RegularFile.h), with what belongs at each path:
//
// - the database: a file of root, this process's user or the console user;
//   one of root's in a folder another user can write only as root makes it
//   there (mode 0644, empty or an SQLite database), so a store root made in
//   an earlier run stays in use;
// - a journal, write-ahead log or shared memory: a file of the database's
//   own owner; one of root's there only in its own form (a journal empty or
//   beginning with a journal header, a write-ahead log empty or beginning
//   with its header, never shared memory), unless this process made it.
//
// The rule is put into SQLite's own file layer: SQLite's Unix file layer
// lets a program replace the system calls it makes, and the replacements of
// "open" and "unlink" apply the rule. The check is thus made on the very
// descriptor SQLite then reads and writes, with no gap between the look and
// the use; SQLite, running as root, also gives a journal it opens to the
// database's owner, which a journal of another owner would otherwise hand
// over. Folders (which SQLite opens to sync them) and character devices
// (/dev/urandom, /dev/null) opened for reading pass as they are.
//
// Thread safety: guardDatabaseFiles() may be called from any thread; it
// changes SQLite's file layer once, before the first database of the process
// is opened through it. The other functions keep no state.
#ifndef JRX_PREFS_DATABASEFILES_H
#define JRX_PREFS_DATABASEFILES_H

#include <string>

#include "platform/RegularFile.h"

// Puts the rule into SQLite's file layer (once per process). False when
// SQLite's file layer does not allow it; no database may then be opened.
bool guardDatabaseFiles();

// What may be used at the database's own path (see above).
platform::FileRule databaseFileRule();

// Removes the database file at `path` when it passes the rule; a file that
// does not (a link, another user's file, one with a second name, a renamed
// file of root's) stays, as does anything in a folder reached through a link
// a user could have planted. True when it was removed or nothing was there;
// false with the reason in *why.
bool removeDatabaseFile(const std::string& path, std::string* why);

#endif
