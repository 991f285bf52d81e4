// What the preference store asks of the machine and the user besides the
// machine signature: the serial number, the logon user's name, and the
// reset of a file's mode. They log through the store's Logger with the
// component "OPM".
//
// Thread safety: all functions may be called from any thread; the caller
// guards the list it passes to getPlatformSerialNumber.
#ifndef JRX_PREFS_PLATFORMIDENTITY_H
#define JRX_PREFS_PLATFORMIDENTITY_H

#include <string>
#include <vector>

// Appends the machine's serial number to `serials`; true when one was
// appended, false (serials unchanged) when there is none.
bool getPlatformSerialNumber(std::vector<std::string>& serials);

// name := the name of the user the process works for (for a process running
// as root, the console user). False when there is none (logged at warn) or
// it is not UTF-8 text.
bool getLogonUserName(std::string& name);

// Gives the file at `path` mode 0644 without following a link to it, and
// only when the store may use it (prefs/DatabaseFiles.h: a regular file with
// one name that belongs to root, this user or the console user; one of
// root's in a folder another user can write only with that mode already).
// 0 when done or when there is no file there (a folder counts
// as none), -1 for an empty path or when the mode cannot be set (a refused
// file included); each case logged at info.
int setFileAttributesToDefault(const std::string& path);

#endif
