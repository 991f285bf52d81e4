// Builders of small executable files for tests: thin and universal Mach-O
// files and ELF files carrying an information property list, laid out the
// way linkers lay them out, so that header readers can be tested on real
// structures and on damaged copies of them.
//
// Layouts (offsets used by tests that patch fields):
// - thin32: 28-byte header; one LC_SEGMENT at 28 (56 bytes + 68 per
//   section; the first section record at 84); data after the commands.
// - thin64: 32-byte header; one LC_SEGMENT_64 at 32 (72 + 80 per section).
// - universal: 8-byte big-endian header, 20-byte records; slices at 4096,
//   8192, ...
// - elf: header (64 or 52 bytes), then the section table: [0] null,
//   [1] ".info_plist" (or ".data" without a list), [2] ".shstrtab";
//   64-byte (ELF64) or 40-byte (ELF32) records; then names and data.
#ifndef JRX_TESTING_EXECUTABLES_EXECUTABLEFIXTURES_H
#define JRX_TESTING_EXECUTABLES_EXECUTABLEFIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace executable_fixtures {

struct MachOptions {
    std::string segmentName = "__TEXT";
    std::string sectionName = "__info_plist";
    bool extraSegmentFirst = false;  // a "__PAGEZERO" segment before
    bool extraSectionFirst = false;  // a "__text" section before
};

inline void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
inline void putBig32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void putName(std::string& s, const std::string& name) {
    std::string field = name.substr(0, 16);
    field.resize(16, '\0');
    s += field;
}

// A Mach-O file whose __TEXT segment holds `plist` in "__info_plist".
inline std::string macho(bool wide, const std::string& plist, const MachOptions& opts) {
    const size_t header = wide ? 32 : 28;
    const size_t segSize = wide ? 72 : 56;
    const size_t sectSize = wide ? 80 : 68;
    const uint32_t nsects = opts.extraSectionFirst ? 2 : 1;
    const size_t mainCmd = segSize + nsects * sectSize;
    const size_t extraCmd = opts.extraSegmentFirst ? segSize : 0;
    const size_t dataAt = header + extraCmd + mainCmd;
    std::string out;
    put32(out, wide ? 0xfeedfacf : 0xfeedface);
    put32(out, wide ? 0x01000007 : 7);  // x86 / x86_64
    put32(out, 3);
    put32(out, 6);  // a dynamic library
    put32(out, opts.extraSegmentFirst ? 2 : 1);
    put32(out, static_cast<uint32_t>(extraCmd + mainCmd));
    put32(out, 0);
    if (wide) put32(out, 0);
    auto segment = [&](const std::string& name, uint32_t sections, size_t size) {
        put32(out, wide ? 0x19 : 0x1);
        put32(out, static_cast<uint32_t>(size));
        putName(out, name);
        if (wide) {
            put64(out, 0);
            put64(out, 0x1000);
            put64(out, 0);
            put64(out, 0x1000);
        } else {
            put32(out, 0);
            put32(out, 0x1000);
            put32(out, 0);
            put32(out, 0x1000);
        }
        put32(out, 5);
        put32(out, 5);
        put32(out, sections);
        put32(out, 0);
    };
    auto section = [&](const std::string& name, size_t offset, size_t size) {
        putName(out, name);
        putName(out, opts.segmentName);
        if (wide) {
            put64(out, 0x1000 + offset);
            put64(out, size);
        } else {
            put32(out, static_cast<uint32_t>(0x1000 + offset));
            put32(out, static_cast<uint32_t>(size));
        }
        put32(out, static_cast<uint32_t>(offset));
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        if (wide) put32(out, 0);
    };
    if (opts.extraSegmentFirst) segment("__PAGEZERO", 0, segSize);
    segment(opts.segmentName, nsects, mainCmd);
    if (opts.extraSectionFirst) section("__text", dataAt, 0);
    section(opts.sectionName, dataAt, plist.size());
    out += plist;
    return out;
}

inline std::string thin32(const std::string& plist, const MachOptions& opts = MachOptions()) {
    return macho(false, plist, opts);
}
inline std::string thin64(const std::string& plist, const MachOptions& opts = MachOptions()) {
    return macho(true, plist, opts);
}

// A universal file of the given slices, in order.
inline std::string universal(const std::vector<std::string>& slices) {
    std::string out;
    putBig32(out, 0xcafebabe);
    putBig32(out, static_cast<uint32_t>(slices.size()));
    size_t at = 4096;
    std::vector<size_t> offsets;
    for (const std::string& s : slices) {
        offsets.push_back(at);
        at += (s.size() + 4095) / 4096 * 4096;
    }
    for (size_t i = 0; i < slices.size(); ++i) {
        bool wide = slices[i].size() >= 4 && static_cast<unsigned char>(slices[i][0]) == 0xcf;
        putBig32(out, wide ? 0x01000007 : 7);
        putBig32(out, 3);
        putBig32(out, static_cast<uint32_t>(offsets[i]));
        putBig32(out, static_cast<uint32_t>(slices[i].size()));
        putBig32(out, 12);
    }
    for (size_t i = 0; i < slices.size(); ++i) {
        out.resize(offsets[i], '\0');
        out += slices[i];
    }
    return out;
}

// An ELF file (64- or 32-bit, little-endian) with `plist` in a section
// ".info_plist"; an empty plist gives a ".data" section instead.
inline std::string elf(const std::string& plist, bool wide) {
    const size_t ehsize = wide ? 64 : 52;
    const size_t shentsize = wide ? 64 : 40;
    const std::string names = std::string("\0.info_plist\0.shstrtab\0.data\0", 29);
    const size_t namesAt = ehsize + 3 * shentsize;
    const size_t dataAt = namesAt + names.size();
    std::string out;
    out +=
        "\x7f"
        "ELF";
    out.push_back(wide ? 2 : 1);
    out.push_back(1);  // little-endian
    out.push_back(1);
    out.resize(16, '\0');
    put16(out, 3);  // shared object
    put16(out, wide ? 62 : 3);
    put32(out, 1);
    if (wide) {
        put64(out, 0);
        put64(out, 0);
        put64(out, ehsize);
    } else {
        put32(out, 0);
        put32(out, 0);
        put32(out, static_cast<uint32_t>(ehsize));
    }
    put32(out, 0);
    put16(out, static_cast<uint16_t>(ehsize));
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(shentsize));
    put16(out, 3);
    put16(out, 2);
    auto sh = [&](uint32_t name, uint32_t type, size_t offset, size_t size) {
        put32(out, name);
        put32(out, type);
        if (wide) {
            put64(out, 0);
            put64(out, 0);
            put64(out, offset);
            put64(out, size);
            put32(out, 0);
            put32(out, 0);
            put64(out, 1);
            put64(out, 0);
        } else {
            put32(out, 0);
            put32(out, 0);
            put32(out, static_cast<uint32_t>(offset));
            put32(out, static_cast<uint32_t>(size));
            put32(out, 0);
            put32(out, 0);
            put32(out, 1);
            put32(out, 0);
        }
    };
    sh(0, 0, 0, 0);
    sh(plist.empty() ? 23 : 1, 1, dataAt, plist.size());
    sh(13, 3, namesAt, names.size());
    out += names;
    out += plist;
    return out;
}

}  // namespace executable_fixtures

#endif
