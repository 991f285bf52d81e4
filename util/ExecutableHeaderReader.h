// Finds the information property list that the linker embeds in an
// executable or library, without loading it: the "__info_plist" section of
// the "__TEXT" segment of a Mach-O file (thin 32-bit, or the first slice of
// a universal file, which must be 64-bit), or the ".info_plist" section of
// an ELF file (the Linux build of the install library carries the same
// property list there).
//
// The file is given as bytes in memory. Every offset, count and size read
// from it is checked against the bytes before it is used: a hostile or
// truncated file gives no result, never a read out of bounds, and a file of
// countless tiny load commands costs no more than the caps below.
//
// Thread safety: the functions keep no state.
#ifndef JRX_UTIL_EXECUTABLEHEADERREADER_H
#define JRX_UTIL_EXECUTABLEHEADERREADER_H

#include <cstddef>
#include <cstdint>

namespace quil {
class Logger;
}

class ExecutableHeaderReader {
public:
    // Load commands are read only within the header's total size of the
    // commands, and at most this many of them; at most the first
    // kMaxLoggedLoadCommands are logged.
    static const uint32_t kMaxLoadCommands = 4096;
    static const uint32_t kMaxLoggedLoadCommands = 256;

    // The first 32-bit word of a file, in host order (0 when shorter).
    static uint32_t firstWord(const unsigned char* data, size_t size);

    static bool isUniversal(uint32_t magic) { return magic == 0xbebafeca || magic == 0xcafebabe; }
    static bool isThin32(uint32_t magic) { return magic == 0xfeedface; }
    static bool isElf(const unsigned char* data, size_t size);

    // A thin 32-bit Mach-O file: walks its load commands for the section.
    // True with [offset, offset + length) inside the data when found.
    static bool findThinInfoPlist(const unsigned char* data, size_t size, size_t& offset, size_t& length);

    // A universal file: only the first architecture's slice is looked at, and
    // it must be a 64-bit Mach-O ("magic value of dylib not matched %x" at
    // level 50 otherwise). Logs each load command at level 30 through
    // `logger` (component "FileUtils"; null: the library log hook).
    static bool findUniversalInfoPlist(const unsigned char* data, size_t size, size_t& offset, size_t& length,
                                       quil::Logger* logger);

    // An ELF file (32 or 64-bit, little-endian): the ".info_plist" section.
    static bool findElfInfoPlist(const unsigned char* data, size_t size, size_t& offset, size_t& length);

    // Any of the above, chosen by the file's first bytes.
    static bool findInfoPlist(const unsigned char* data, size_t size, size_t& offset, size_t& length,
                              quil::Logger* logger);

private:
    ExecutableHeaderReader() = delete;
};

#endif
