// The download engine's small file utilities: create, truncate, delete,
// rename and test files and folders, check free space and quota, find home
// folders, and a few number and string conversions. Paths are UTF-8 text.
// Error numbers handed back are in the reported numbering of
// DLEPlatformErrors.h. All functions log through the engine logger.
//
// Thread safety: every function is safe for concurrent use; none changes
// process-wide state (no switch of the effective user).
#pragma once

#include <cstdint>
#include <string>

// Creates an empty file (0644), never through a symbolic link. An existing
// file is emptied. False with *errorOut := the error number.
bool vizCreateLocalFile(const std::string& path, int* errorOut);

// As vizCreateLocalFile, but the file is readable by its owner only (0600),
// for files that hold what others must not read (the resume meta file keeps
// the URL).
bool vizCreatePrivateFile(const std::string& path, int* errorOut);

// Sets the file's length to `size`. Growing it needs room for the added
// bytes: without it the file is deleted, *errorCode := 10020, false. A file
// that cannot be opened or changed: *errorCode := 10020 or 10030 by the free
// space for `size` bytes, false. The last argument has no effect.
bool vizTruncateFile(const std::string& path, uint64_t size, int* errorCode, bool unused);

// Deletes a file (or a folder tree, never following links). Nothing at the
// path: true. Null path: *errorOut := -80, false. Failure: *errorOut := the
// file-operation code, false.
bool deleteFile(const char* path, int* errorOut);

// The effective user's disk quota on the volume of `volumePath`: 1 with
// `available` set (bytes left under the quota), 0 when no quota applies
// (root, quotas off or unsupported, no limit set), -1 when it cannot be read.
int util_GetQuotaSize(const std::string& volumePath, uint64_t& available);

// True when both the user's quota (if any) and the volume's free space
// exceed `needed`. *flagOut is set to 0.
bool vizHasFreeSpace(const std::string& path, uint64_t needed, int* flagOut);

// Whether anything exists at the path.
bool vizFileExists(const std::string& path);

// *size := the size of the regular file at the path (links are not
// followed); false when there is none.
bool vizRegularFileSize(const std::string& path, uint64_t* size);

// Creates the folder with its missing parents. False with *errorOut := the
// file-operation code.
bool vizCreateFolder(const std::string& path, int* errorOut);

// Removes the folder and its content, never following links. False with
// *errorOut := the file-operation code.
bool vizRemoveFolder(const std::string& path, int* errorOut);

// Whether anything (a folder or a file) exists at the path.
bool vizFolderExists(const std::string& path);

// Moves oldPath to newPath, never replacing what exists at newPath. False
// for a null argument, or with *errorOut := the file-operation code (516:
// newPath exists).
bool renameFile(const char* newPath, const char* oldPath, int* errorOut);

// Writes `data` to `path` atomically (a new file renamed into place, 0644).
// False for an empty path or a failed write.
bool vizWriteDataToFile(const std::string& path, const std::string& data);

// The effective user's home folder.
bool vizGetHomeFolder(std::string& out);

// The console user's home folder (looked up, without switching users); the
// effective user's when there is no console user.
bool vizGetConsoleUserHomeFolder(std::string& out);

// out := the decimal value of the text's leading digits (atoi); true.
bool vizStringToInt(const std::string& text, int& out);

// Decimal digits only: any other character gives out := 0 and false; an
// empty text gives 0 and true. The value wraps modulo 2^64.
bool vizParseUInt64(const char* text, uint32_t length, uint64_t& out);

// Decimal text of the value; true.
bool vizUInt64ToString(uint64_t value, std::string& out);

// out := in; true.
bool vizCopyString(const std::string& in, std::string& out);

// Whether `name` can serve as one file name inside a folder: not empty, not
// "." or "..", no "/" and no NUL.
bool vizIsPlainFileName(const std::string& name);
