// DatabaseFiles: the preference database and the files SQLite keeps beside
// it (its rollback journal, a write-ahead log and its shared memory) lie in
// the console user's home, where that user may plant anything. Every one of
// them that SQLite opens or removes follows the rule for files in a user's
// folder (platform/RegularFile.h): opened once, without following a link and
// without blocking, and used only when it is a regular file with one name
// that belongs to root, this process's user or the console user.
//
// The rule is put into SQLite's own file layer: SQLite's Unix file layer
// lets a program replace the system calls it makes, and the replacements of
// "open" and "unlink" apply the rule. The check is thus made on the very
// descriptor SQLite then reads and writes, with no gap between the look and
// the use; SQLite, running as root, also gives a journal it opens to the
// database's owner, which a journal name that is a second name of a system
// file would otherwise hand over. Folders (which SQLite opens to sync them)
// and character devices (/dev/urandom, /dev/null) opened for reading pass as
// they are.
//
// Thread safety: guardDatabaseFiles() may be called from any thread; it
// changes SQLite's file layer once, before the first database of the process
// is opened through it.
#ifndef JRX_PREFS_DATABASEFILES_H
#define JRX_PREFS_DATABASEFILES_H

#include <string>

// Puts the rule into SQLite's file layer (once per process). False when
// SQLite's file layer does not allow it; no database may then be opened.
bool guardDatabaseFiles();

// Removes the database file at `path` when it passes the rule; a file that
// does not (a link, another user's file, one with a second name) stays, as
// does anything in a folder reached through a link a user could have
// planted. True when it was removed or nothing was there; false with the
// reason in *why.
bool removeDatabaseFile(const std::string& path, std::string* why);

#endif
