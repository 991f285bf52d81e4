// Small string, number, version and system-information helpers used all
// over the installer. None of them logs, locks or keeps state.
//
// Thread safety: all functions are reentrant and may be called from any
// thread.
#ifndef JRX_UTIL_STRINGUTILS_H
#define JRX_UTIL_STRINGUTILS_H

#include <cstdint>
#include <string>
#include <vector>

// destination = source; true.
bool utilCopyString(const std::string& source, std::string& destination);
bool utilAssignString(const std::string& source, std::string& destination);
// A copy of source.
std::string utilMakeStringCopy(const std::string& source);

// text = value in decimal; true.
bool utilIntToString(int value, std::string& text);
std::string utilIntToStringN(int value);
bool utilInt64ToString(int64_t value, std::string& text);

// The decimal number at the start of text, after leading white space, with
// an optional sign; 0 when there is none. Values beyond the range of int
// give INT_MAX or INT_MIN (never an overflowed value).
int utilStringToInt(const std::string& text);

// A new random UUID, upper-case hexadecimal 8-4-4-4-12; false when no
// random bytes could be read (text untouched).
bool utilCreateGUID(std::string& text);

// text = "Error <number> <system text>"; number -1 means the calling
// thread's errno.
void utilGetErrorText(std::string& text, int number);

// Replaces every occurrence of search left to right, resuming behind each
// inserted replacement. An empty search text changes nothing.
void utilReplaceAll(std::string& text, const std::string& search, const std::string& replacement);

// pieces = the parts of text between occurrences of separator (empty parts
// kept, including a final one); none for an empty text. An empty separator
// gives the whole text as one piece. Returns the number of pieces.
int utilSplitString(std::vector<std::string>& pieces, const std::string& text, const std::string& separator);

// Splits text on "." and sets parts[0..3] from the first up to four pieces
// by utilStringToInt; parts beyond the pieces keep their values. True.
bool utilParseVersion(const std::string& text, int parts[4]);
// -1, 0 or 1 as a is lower than, equal to or higher than b (parts 0..3).
int utilCompareVersions(const int a[4], const int b[4]);
// text = "v0.v1.v2"; true.
bool utilVersionToString(const int version[3], std::string& text);

// 32 when the machine name is "i386", else 64; false when uname fails.
bool utilGetCPUBitness(int& bits);
// Major, minor and patch of the (emulated) operating system; false when
// they cannot be read.
bool utilGetOSVersion(int version[3]);

// path with everything from its last "." removed, then extension (which
// carries its own dot) appended.
std::string utilReplaceExtension(const std::string& path, const std::string& extension);

// list = key + ":" + value, then "," and the old list when it was not
// empty.
void utilAppendKeyValue(const std::string& key, int value, std::string& list);

#endif
