// FastArray: the dictionary's binary table, filled from version 2 binary
// dictionaries (one segment per file) and, once such a file is loaded, from
// further text lines (in segments of 100 entries). Keys and values stay in the
// pools they were read into; only replaced or inserted entries get buffers of
// their own. Global entry indices run through the segments without gaps.
//
// Every offset, length, bucket and entry number of a segment is checked
// against the segment before the segment is taken; a segment that fails any
// check, or that ends early, is dropped whole and changes nothing.
//
// Thread safety: one thread at a time (the dictionary locks around it).
#ifndef JRX_UI_DICTIONARY_FASTARRAY_H
#define JRX_UI_DICTIONARY_FASTARRAY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/dictionary/BinaryInput.h"
#include "ui/dictionary/ValueRef.h"

namespace quarn_private {

// The bucket (0 to 1020) of a key in both of the dictionary's stores.
uint32_t hashBinaryKey(const uint8_t* bytes, uint32_t length);

struct FastArraySegment {
    uint32_t count = 0;  // entries
    uint32_t live = 0;   // entries not marked removed
    uint32_t bucketListCount = 0;
    uint32_t extraCount = 0;
    uint32_t base = 0;  // global index of entry 0
    bool keysStored = true;
    // Per entry; lengths are in bytes, a key length of 0 marks a removed entry.
    std::vector<uint32_t> keyOffsets, keyLengths, valueOffsets, valueLengths;
    std::vector<uint8_t> keyPool, valuePool;
    // Per entry, made when an entry gets a key or value of its own.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> ownKeys, ownValues;
    std::vector<uint32_t> bucketNumbers;
    // The extra block: kept with the segment, used by no lookup.
    std::vector<uint32_t> extraIndices, extraOffsets, extraLengths;
    std::vector<uint8_t> extraPool;
};

class FastArray : public RefCountObj {
public:
    static constexpr uint32_t kBuckets = 1021;
    // Entries per segment made for text lines.
    static constexpr uint32_t kInsertSegmentSize = 100;

    FastArray();

    // Reads one version 2 segment from `in` (its byte order set) and appends
    // it, or drops it (see above). `valuesSwapped`: whether the file's byte
    // order differs from the host's (the value pool is then swapped).
    void read(BinaryInput& in, bool valuesSwapped);

    // The global index of the entry with this key, or -1.
    int64_t find(const uint8_t* key, uint32_t length) const;
    // A copy of the entry's value; the empty string for an index out of
    // range or a removed entry.
    ValueRef getValue(int64_t index) const;
    // Replaces the value of the entry with this key, or appends a new entry;
    // returns its global index.
    uint32_t insert(const uint8_t* key, uint32_t keyLength, const uint8_t* value, uint32_t valueLength);
    // Replaces the value of a live entry; false when there is none at `index`.
    bool replaceValue(int64_t index, const uint8_t* value, uint32_t length);

    uint32_t totalCount() const { return total_; }
    uint32_t liveCount() const { return live_; }
    size_t segmentCount() const { return segments_.size(); }
    // Whether the last file read was in the other byte order.
    bool lastReadSwapped() const { return swapped_; }

private:
    ~FastArray() override;
    // The segment holding global `index`, or null; `local` := its entry.
    const FastArraySegment* segmentOf(int64_t index, uint32_t& local) const;
    FastArraySegment* segmentOf(int64_t index, uint32_t& local);
    static bool readSegment(BinaryInput& in, bool valuesSwapped, FastArraySegment& segment,
                            std::vector<std::vector<uint32_t>>& lists);
    static bool entryKey(const FastArraySegment& segment, uint32_t local, const uint8_t*& key, uint32_t& length);
    static bool entryValue(const FastArraySegment& segment, uint32_t local, const uint8_t*& value, uint32_t& length);

    int32_t currentSegment_;
    uint32_t total_;
    uint32_t live_;
    std::vector<uint32_t> buckets_[kBuckets];
    std::vector<FastArraySegment> segments_;
    bool swapped_;
};

}  // namespace quarn_private

#endif
