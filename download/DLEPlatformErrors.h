// Error numbers as the engine reports them. The engine's clients and
// telemetry read system, network and file error numbers in the numbering of
// the platform the installer was designed on; every place that puts a number
// taken from this system into a report maps it here, and nowhere else.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>

// System error numbers in the reported numbering, for the ones the engine's
// rules test.
constexpr int32_t DLE_ERRNO_ENOTSUP = 45;
constexpr int32_t DLE_ERRNO_ENETRESET = 52;
constexpr int32_t DLE_ERRNO_ECONNRESET = 54;
constexpr int32_t DLE_ERRNO_ETIMEDOUT = 60;
constexpr int32_t DLE_ERRNO_ECONNREFUSED = 61;

// Name-lookup error numbers in the reported numbering.
constexpr int32_t DLE_NETDB_NONAME = 8;  // unknown host

// File-operation error codes in the reported numbering (the file manager's
// codes: what folder creation, removal and rename report).
constexpr int32_t DLE_FILE_NO_SUCH_FILE = 4;
constexpr int32_t DLE_FILE_READ_UNKNOWN = 256;
constexpr int32_t DLE_FILE_READ_NO_PERMISSION = 257;
constexpr int32_t DLE_FILE_WRITE_UNKNOWN = 512;
constexpr int32_t DLE_FILE_WRITE_NO_PERMISSION = 513;
constexpr int32_t DLE_FILE_WRITE_INVALID_NAME = 514;
constexpr int32_t DLE_FILE_WRITE_EXISTS = 516;
constexpr int32_t DLE_FILE_WRITE_OUT_OF_SPACE = 640;
constexpr int32_t DLE_FILE_WRITE_READ_ONLY = 642;

// Maps a system error number (errno) of this system to the reported number.
// Numbers with no counterpart come back unchanged.
int32_t dleReportedErrno(int linuxErrno);

// Maps a name-lookup failure (a getaddrinfo EAI_* value) to the reported number.
int32_t dleReportedNetDbError(int eaiError);

// Maps the errno of a failed folder creation, removal or rename to the
// reported file-operation code.
int32_t dleReportedFileError(int linuxErrno);
