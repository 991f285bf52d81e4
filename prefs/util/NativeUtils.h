// The preference store's own small helpers for strings, files and the
// user's folders, apart from the utility library. They keep no state and
// answer true or false; the few that log use the store's Logger with the
// component "Native-Utils".
//
// Files and folders are reached without following a link that another user
// could have planted (platform::FileManager), since a process running as
// root uses them inside the console user's home.
//
// Thread safety: all functions may be called from any thread.
#ifndef JRX_PREFS_UTIL_NATIVEUTILS_H
#define JRX_PREFS_UTIL_NATIVEUTILS_H

#include <cstddef>
#include <cstdint>
#include <string>

// out = text (a null text gives ""); true.
bool utilNativeStringToString(const char* text, std::string& out);
bool utilCStringToString(const char* text, std::string& out);
// out = src; true.
bool utilCopyNativeString(const std::string& src, std::string& out);
// out = value in decimal; true.
bool utilIntToNativeString(int32_t value, std::string& out);

// Creates the folder `path` and every missing folder above it, outermost
// first (mode 0755; inside the console user's home mode 0700, and a process
// running as root gives them to that user). True when the folder was made or something
// already exists at `path`, of whatever kind.
bool utilCreateDirectory(const std::string& path);
// True when `path` lies inside the console user's home folder.
bool utilIsInConsoleUserHome(const std::string& path);
// True only when something that is not a folder exists at `path`.
bool utilFileExistsAtPath(const std::string& path);
// Removes the file at `path` (a link is removed, never followed). True when
// there is no file there (a folder is left alone) or it was removed; false,
// logged at fatal, when the removal failed.
bool utilDeleteFileIfExitsAtPath(const std::string& path);
// path = path without its last component ("/a/b/c" -> "/a/b", "/a/b/" ->
// "/a", "/a" -> "/", "a" -> "", "/" -> "/"). False, path untouched, when
// the path is not valid UTF-8.
bool utilRemoveLastPathComponent(std::string& path);

// out = the Application Support folder of the user domain (the console
// user's), created when missing. False, out untouched and logged at warn,
// when it cannot be found or made.
bool utilGetUserAppDataFolder(std::string& out);
// out = the local domain's Application Support folder (made when possible)
// + "/Tarvo"; true.
bool utilGetCommonAppDataFolder(std::string& out);
// out = the home folder of the process's effective user; true (out
// untouched when the user database does not know it).
bool utilGetHomeFolder(std::string& out);
// out = the console user's home folder. The process's own user never
// changes for this. False, out untouched, when no console user home is
// known.
bool utilGetConsoleUserHomeFolder(std::string& out);

// Whether `text` is well-formed UTF-8.
bool utilIsValidUtf8(const std::string& text);
// Appends to out the Base64 text (RFC 4648, "=" padded) of the text at
// `data` up to its NUL, reading at most `length` bytes. False, logged at
// info, when data is null or length is 0.
bool utilEncodeDataInBase64(const char* data, uint32_t length, std::string& out);
// Whether `text` is well-formed UTF-8.
bool utilIsValidUtf8(const std::string& text);
// Appends to out the Base64 text (RFC 4648, "=" padded) of `length` bytes.
void utilAppendBase64(const uint8_t* data, size_t length, std::string& out);

#endif
