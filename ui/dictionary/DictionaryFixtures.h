// Test support for the dictionary tests: text dictionaries in UTF-16 of
// either byte order, and binary dictionaries of versions 1.0, 1.5 and 2.x
// written from a list of entries, in the layout the readers expect. Test code
// only.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ui/dictionary/Dictionary.h"
#include "ui/dictionary/FastArray.h"

namespace dictfixture {

// UTF-16 bytes of `text` in the given byte order, with a byte-order mark in
// front when `mark` is set.
inline std::string utf16(const std::u16string& text, bool bigEndian, bool mark = true) {
    std::string out;
    auto put = [&](char16_t unit) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        if (bigEndian) {
            out += high;
            out += low;
        } else {
            out += low;
            out += high;
        }
    };
    if (mark) put(0xFEFF);
    for (char16_t unit : text) put(unit);
    return out;
}

// The text of a ZString.
inline std::u16string text(const quarn::ZString& s) {
    const quarn_private::ValueRef& v = s.value();
    return std::u16string(reinterpret_cast<const char16_t*>(v.units()), v.unitLength());
}

// Loads `bytes` into `dictionary`.
inline void load(quarn::Dictionary& dictionary, const std::string& bytes) {
    std::istringstream in(bytes);
    dictionary.load(in);
}

// The text `dictionary` gives for `lookup`.
inline std::u16string lookup(const quarn::Dictionary& dictionary, const std::string& lookupString) {
    return text(dictionary.getString(lookupString.c_str()));
}

// One entry of a binary file: key bytes and value bytes exactly as the file
// holds them.
struct Entry {
    std::string key;
    std::string value;
};

class Writer {
public:
    explicit Writer(bool bigEndian) : big_(bigEndian) {}
    void u8(uint8_t v) { out_ += static_cast<char>(v); }
    void u16(uint32_t v) {
        if (big_) {
            u8(static_cast<uint8_t>(v >> 8));
            u8(static_cast<uint8_t>(v));
        } else {
            u8(static_cast<uint8_t>(v));
            u8(static_cast<uint8_t>(v >> 8));
        }
    }
    void u32(uint32_t v) {
        if (big_) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    void bytes(const std::string& b) { out_ += b; }
    const std::string& str() const { return out_; }

private:
    bool big_;
    std::string out_;
};

inline std::string header(int major, int minor, uint8_t flags) {
    std::string out = "ZString Binary Format";
    out += static_cast<char>(major);
    out += static_cast<char>(minor);
    out += static_cast<char>(flags);
    return out;
}

inline uint32_t bucketOf(const std::string& key) {
    return quarn_private::hashBinaryKey(reinterpret_cast<const uint8_t*>(key.data()),
                                        static_cast<uint32_t>(key.size()));
}

// Version 1.0: little-endian; entries grouped in one record per bucket.
inline std::string version10(const std::vector<Entry>& entries, uint8_t flags = 0) {
    std::map<uint32_t, std::vector<Entry>> byBucket;
    for (const Entry& e : entries) byBucket[bucketOf(e.key)].push_back(e);
    Writer w(false);
    w.u16(static_cast<uint32_t>(byBucket.size() + 1));
    Writer data(false);
    uint32_t offset = 0;
    for (const auto& b : byBucket) {
        w.u16(b.first);
        w.u32(offset);
        for (const Entry& e : b.second) {
            data.u32(static_cast<uint32_t>(e.key.size()));
            data.bytes(e.key);
            data.u32(static_cast<uint32_t>(e.value.size()));
            data.bytes(e.value);
            offset += static_cast<uint32_t>(8 + e.key.size() + e.value.size());
        }
    }
    w.u16(0);  // the end marker
    w.u32(offset);
    return header(1, 0, flags) + w.str() + data.str();
}

// Version 1.5: big-endian; one bucket per distinct hash.
inline std::string version15(const std::vector<Entry>& entries, uint8_t flags = 0) {
    std::map<uint32_t, std::vector<Entry>> byBucket;
    for (const Entry& e : entries) byBucket[bucketOf(e.key)].push_back(e);
    Writer w(true), lengths(true), numbers(true), data(true);
    w.u32(static_cast<uint32_t>(byBucket.size()));
    uint32_t end = 0;
    for (const auto& b : byBucket) {
        end += static_cast<uint32_t>(2 * b.second.size());
        w.u32(end);
        numbers.u16(b.first);
        for (const Entry& e : b.second) {
            lengths.u32(static_cast<uint32_t>(e.key.size()));
            lengths.u32(static_cast<uint32_t>(e.value.size()));
            data.bytes(e.key);
            data.bytes(e.value);
        }
    }
    return header(1, 5, flags) + w.str() + lengths.str() + numbers.str() + data.str();
}

struct Version2 {
    int minor = 1;
    bool bigEndian = false;
    uint8_t keysFlag = 'Y';
    uint32_t base = 0;
    // The live count written; by default the number of entries.
    int64_t live = -1;
    std::string stringPool = "pool";
    // Entry numbers of an extra block (its texts are the entries' values).
    std::vector<uint32_t> extra;
};

// Version 2.x: the values must be UTF-16 in the file's byte order.
inline std::string version2(const std::vector<Entry>& entries, const Version2& o = Version2()) {
    const bool keys = o.keysFlag != 'N';
    Writer w(o.bigEndian);
    w.u32(static_cast<uint32_t>(o.stringPool.size()));
    w.bytes(o.stringPool);
    w.u32(o.base);
    w.u8(o.keysFlag);
    const uint32_t n = static_cast<uint32_t>(entries.size());
    w.u32(n);
    w.u32(o.live < 0 ? n : static_cast<uint32_t>(o.live));
    std::map<uint32_t, std::vector<uint32_t>> lists;
    for (uint32_t i = 0; i < n; ++i) lists[bucketOf(entries[i].key)].push_back(i);
    w.u32(keys ? static_cast<uint32_t>(lists.size()) : 0);
    std::string keyPool, valuePool;
    for (const Entry& e : entries) {
        keyPool += e.key;
        valuePool += e.value;
    }
    if (keys) w.u32(static_cast<uint32_t>(keyPool.size()));
    w.u32(static_cast<uint32_t>(valuePool.size()));
    uint32_t offset = 0;
    if (keys) {
        for (const Entry& e : entries) {
            w.u32(offset);
            offset += static_cast<uint32_t>(e.key.size());
        }
        for (const Entry& e : entries) w.u16(static_cast<uint32_t>(e.key.size()));
    }
    offset = 0;
    for (const Entry& e : entries) {
        w.u32(offset);
        offset += static_cast<uint32_t>(e.value.size());
    }
    for (const Entry& e : entries) w.u16(static_cast<uint32_t>(e.value.size()));
    if (keys) w.bytes(keyPool);
    w.bytes(valuePool);
    if (keys) {
        for (const auto& l : lists) w.u16(l.first);
        for (const auto& l : lists) w.u32(static_cast<uint32_t>(l.second.size()));
        for (const auto& l : lists)
            for (uint32_t i : l.second) w.u32(i);
    }
    w.u32(static_cast<uint32_t>(o.extra.size()));
    if (!o.extra.empty()) {
        std::string extraPool;
        std::vector<uint32_t> offsets;
        for (uint32_t i : o.extra) {
            offsets.push_back(static_cast<uint32_t>(extraPool.size()));
            extraPool += entries[i].value;
        }
        w.u32(static_cast<uint32_t>(extraPool.size()));
        for (uint32_t i : o.extra) w.u32(i);
        for (uint32_t off : offsets) w.u32(off);
        for (uint32_t i : o.extra) w.u16(static_cast<uint32_t>(entries[i].value.size()));
        w.bytes(extraPool);
    }
    std::string head = header(2, o.minor, 0);
    if (o.minor >= 1) head += static_cast<char>(o.bigEndian ? 1 : 0);
    return head + w.str();
}

}  // namespace dictfixture
