/*
 * Holds binary dictionary entries in segments addressed by a global index, with buckets that map a
 * key's hash to the global indices of its entries. read() decodes one segment, checks every offset
 * and index against its pools, and then either appends the segment or merges it. A merge happens
 * when a nonempty table receives a segment with base 0: the values of keys already held are
 * overwritten. insert() appends text entries to a segment of owned key and value copies, which
 * closes after kInsertSegmentSize entries or when read() appends a segment. Values no longer than
 * the current one are replaced in place; longer ones get an owned copy.
 */
#include "ui/dictionary/FastArray.h"

#include <cstring>

#include "ui/dictionary/HashTable.h"

namespace quarn_private {

namespace {

// Keys this long or longer are not compared when a segment is merged.
const uint32_t kMergeKeyLimit = 1024;

bool fits(uint32_t offset, uint32_t length, uint64_t size) {
    // The sum is formed in 64 bits so that offset plus length cannot wrap past the pool size.
    return static_cast<uint64_t>(offset) + length <= size;
}

}  // namespace

uint32_t hashBinaryKey(const uint8_t* bytes, uint32_t length) {
    // find and insert choose buckets with this hash; read instead uses the bucket numbers stored
    // in the file, checked only to be below kBuckets.
    return hashKeyBytes(bytes, length, FastArray::kBuckets);
}

// currentSegment_ -1 means no segment is open for insert().
FastArray::FastArray() : currentSegment_(-1), total_(0), live_(0), swapped_(false) {}

FastArray::~FastArray() {}

bool FastArray::readSegment(BinaryInput& in, bool valuesSwapped, FastArraySegment& s,
                            std::vector<std::vector<uint32_t>>& lists) {
    uint8_t keysFlag = 0;
    if (!in.u8(keysFlag)) return false;
    // A flag byte of 'N' means the segment has no keys. The key pool size, key arrays, key pool
    // and bucket lists are then absent from the stream, and the value arrays follow directly.
    s.keysStored = keysFlag != 'N';
    uint32_t keyPoolSize = 0, valuePoolSize = 0;
    if (!in.u32(s.count) || !in.u32(s.live) || !in.u32(s.bucketListCount)) return false;
    if (s.keysStored && !in.u32(keyPoolSize)) return false;
    if (!in.u32(valuePoolSize)) return false;
    const uint64_t n = s.count;
    if (s.keysStored && (!in.u32Array(n, s.keyOffsets) || !in.u16Array(n, s.keyLengths))) return false;
    if (!in.u32Array(n, s.valueOffsets) || !in.u16Array(n, s.valueLengths)) return false;
    if (s.keysStored && !in.bytes(keyPoolSize, s.keyPool)) return false;
    if (!in.bytes(valuePoolSize, s.valuePool)) return false;
    // Every key and value must lie inside its pool, or the whole segment is refused.
    for (uint64_t i = 0; i < n; ++i) {
        if (s.keysStored && !fits(s.keyOffsets[i], s.keyLengths[i], keyPoolSize)) return false;
        if (!fits(s.valueOffsets[i], s.valueLengths[i], valuePoolSize)) return false;
    }
    if (valuesSwapped) {
        // Each pair of value bytes is swapped for values stored in the other byte order; an odd
        // last byte stays where it is.
        for (size_t i = 0; i + 1 < s.valuePool.size(); i += 2) std::swap(s.valuePool[i], s.valuePool[i + 1]);
    }
    if (s.keysStored) {
        std::vector<uint32_t> counts;
        // The bucket numbers come first, then one count per list, then each list; every bucket
        // number and entry index is checked against its range.
        if (!in.u16Array(s.bucketListCount, s.bucketNumbers) || !in.u32Array(s.bucketListCount, counts)) return false;
        lists.resize(s.bucketListCount);
        for (size_t b = 0; b < counts.size(); ++b) {
            if (s.bucketNumbers[b] >= kBuckets) return false;
            if (!in.u32Array(counts[b], lists[b])) return false;
            for (uint32_t entry : lists[b])
                if (entry >= s.count) return false;
        }
    }
    if (!in.u32(s.extraCount)) return false;
    if (s.extraCount > 0) {
        uint32_t extraPoolSize = 0;
        if (!in.u32(extraPoolSize)) return false;
        if (!in.u32Array(s.extraCount, s.extraIndices) || !in.u32Array(s.extraCount, s.extraOffsets) ||
            !in.u16Array(s.extraCount, s.extraLengths) || !in.bytes(extraPoolSize, s.extraPool)) {
            return false;
        }
        // Each extra entry must name an existing entry and lie inside the extra pool.
        for (size_t i = 0; i < s.extraIndices.size(); ++i) {
            if (s.extraIndices[i] >= s.count || !fits(s.extraOffsets[i], s.extraLengths[i], extraPoolSize)) {
                return false;
            }
        }
    }
    return true;
}

void FastArray::read(BinaryInput& in, bool valuesSwapped) {
    swapped_ = valuesSwapped;
    // total_ is sampled before anything changes; it becomes the new segment's base and is the
    // table size the stored base is compared with.
    const uint32_t total = total_;
    uint32_t fileBase = 0;
    if (!in.u32(fileBase)) return;
    // The stored base must be 0 or equal to the current total. With 500 entries held, a base of
    // 500 appends and a base of 0 merges; any other base drops the segment.
    if (total != 0 && fileBase != 0 && fileBase != total) return;
    FastArraySegment segment;
    std::vector<std::vector<uint32_t>> lists;
    if (!readSegment(in, valuesSwapped, segment, lists)) return;
    segment.base = total;

    // Work out what the segment adds before changing anything: the indices for
    // each bucket, and, when it is merged into a table that has entries, the
    // entries whose keys the table already holds.
    const bool merging = total != 0 && fileBase == 0;
    std::vector<std::pair<uint32_t, uint32_t>> additions;  // bucket, global index
    std::vector<std::pair<uint32_t, uint32_t>> replaced;   // old global index, entry of this segment
    for (size_t b = 0; b < lists.size(); ++b) {
        const uint32_t bucket = segment.bucketNumbers[b];
        for (uint32_t entry : lists[b]) {
            int64_t match = -1;
            const uint32_t length = segment.keyLengths[entry];
            // Only keys of 1 to kMergeKeyLimit - 1 bytes are compared during a merge; other keys
            // are added even when the table holds an equal key.
            if (merging && length > 0 && length < kMergeKeyLimit) {
                const uint8_t* key = segment.keyPool.data() + segment.keyOffsets[entry];
                for (uint32_t index : buckets_[bucket]) {
                    uint32_t local;
                    const FastArraySegment* old = segmentOf(index, local);
                    const uint8_t* oldKey;
                    uint32_t oldLength;
                    if (old && entryKey(*old, local, oldKey, oldLength) && oldLength == length &&
                        std::memcmp(oldKey, key, length) == 0) {
                        match = index;
                        break;
                    }
                }
            }
            if (match >= 0) {
                replaced.emplace_back(static_cast<uint32_t>(match), entry);
            } else {
                // The global index of an added entry is the segment's base plus its place in the
                // segment.
                additions.emplace_back(bucket, total + entry);
            }
        }
    }
    for (const auto& r : replaced) {
        const uint32_t entry = r.second;
        // The old entry takes the new value, and the new entry's key and value lengths are set to
        // 0, which entryValue treats as removed.
        replaceValue(r.first, segment.valuePool.data() + segment.valueOffsets[entry], segment.valueLengths[entry]);
        segment.keyLengths[entry] = 0;
        segment.valueLengths[entry] = 0;
        if (segment.live > 0) --segment.live;
    }
    // When every live entry replaced an old one, nothing is appended. The replacements already
    // made stay in the table.
    if (segment.live == 0) return;
    for (const auto& a : additions) buckets_[a.first].push_back(a.second);
    // total_ counts removed entries too, so the base of each later segment stays one past the last
    // index.
    total_ += segment.count;
    live_ += segment.live;
    segments_.push_back(std::move(segment));
    // Text lines inserted later start a segment after this one, so the
    // indices of the segments keep following each other.
    currentSegment_ = -1;
}

// A binary search finds the last segment whose base is at most the index. For bases 0, 100 and
// 250, index 120 ends with low 2, so segment 1 is used with local 20. An index past that segment's
// count gives null.
const FastArraySegment* FastArray::segmentOf(int64_t index, uint32_t& local) const {
    if (index < 0 || index >= total_) return nullptr;
    size_t low = 0, high = segments_.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (segments_[mid].base <= index) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == 0) return nullptr;
    const FastArraySegment& s = segments_[low - 1];
    const uint64_t offset = static_cast<uint64_t>(index) - s.base;
    if (offset >= s.count) return nullptr;
    local = static_cast<uint32_t>(offset);
    return &s;
}

FastArraySegment* FastArray::segmentOf(int64_t index, uint32_t& local) {
    return const_cast<FastArraySegment*>(static_cast<const FastArray*>(this)->segmentOf(index, local));
}

// An owned copy of a nonempty key is used before the pool. A zero length gives a null key, and a
// segment without keys gives false.
bool FastArray::entryKey(const FastArraySegment& s, uint32_t local, const uint8_t*& key, uint32_t& length) {
    if (!s.keysStored || local >= s.keyLengths.size()) return false;
    length = s.keyLengths[local];
    if (local < s.ownKeys.size() && s.ownKeys[local] && length != 0) {
        key = s.ownKeys[local]->data();
    } else {
        key = length ? s.keyPool.data() + s.keyOffsets[local] : nullptr;
    }
    return true;
}

bool FastArray::entryValue(const FastArraySegment& s, uint32_t local, const uint8_t*& value, uint32_t& length) {
    if (local >= s.valueLengths.size()) return false;
    // In a segment with keys, a key length of 0 marks the entry as removed, so it has no value.
    if (s.keysStored && s.keyLengths[local] == 0) return false;  // removed
    length = s.valueLengths[local];
    if (local < s.ownValues.size() && s.ownValues[local]) {
        value = s.ownValues[local]->data();
    } else {
        value = length ? s.valuePool.data() + s.valueOffsets[local] : nullptr;
    }
    return true;
}

int64_t FastArray::find(const uint8_t* key, uint32_t length) const {
    // Walks the key's bucket and returns the first entry whose length and bytes match; -1 when
    // none does.
    const std::vector<uint32_t>& list = buckets_[hashBinaryKey(key, length)];
    for (uint32_t index : list) {
        uint32_t local;
        const FastArraySegment* s = segmentOf(index, local);
        const uint8_t* entryKeyBytes;
        uint32_t entryLength;
        if (!s || !entryKey(*s, local, entryKeyBytes, entryLength)) continue;
        if (entryLength == length && (length == 0 || std::memcmp(entryKeyBytes, key, length) == 0)) return index;
    }
    return -1;
}

ValueRef FastArray::getValue(int64_t index) const {
    uint32_t local;
    const FastArraySegment* s = segmentOf(index, local);
    const uint8_t* value;
    uint32_t length;
    if (!s || !entryValue(*s, local, value, length)) return ValueRef();
    return ValueRef::fromBytes(value, length);
}

bool FastArray::replaceValue(int64_t index, const uint8_t* value, uint32_t length) {
    uint32_t local;
    FastArraySegment* s = segmentOf(index, local);
    const uint8_t* current;
    uint32_t currentLength;
    if (!s || !entryValue(*s, local, current, currentLength)) return false;
    // A value no longer than the current one overwrites it in place, in the pool or in the owned
    // copy, and the stored length is shortened.
    if (length <= currentLength) {
        if (length > 0 && std::memcmp(current, value, length) != 0)
            std::memmove(const_cast<uint8_t*>(current), value, length);
        s->valueLengths[local] = length;
        return true;
    }
    // ownValues is grown to count with empty slots, so that only this entry gets an owned copy.
    if (s->ownValues.size() < s->count) s->ownValues.resize(s->count);
    s->ownValues[local].reset(new std::vector<uint8_t>(value, value + length));
    s->valueLengths[local] = length;
    s->valueOffsets[local] = 0;
    return true;
}

uint32_t FastArray::insert(const uint8_t* key, uint32_t keyLength, const uint8_t* value, uint32_t valueLength) {
    const int64_t found = find(key, keyLength);
    // An existing key keeps its index and only has its value replaced.
    if (found >= 0) {
        replaceValue(found, value, valueLength);
        return static_cast<uint32_t>(found);
    }
    if (currentSegment_ < 0) {
        FastArraySegment fresh;
        fresh.base = total_;
        segments_.push_back(std::move(fresh));
        currentSegment_ = static_cast<int32_t>(segments_.size() - 1);
    }
    FastArraySegment& s = segments_[static_cast<size_t>(currentSegment_)];
    s.keyOffsets.push_back(0);
    s.keyLengths.push_back(keyLength);
    s.valueOffsets.push_back(0);
    s.valueLengths.push_back(valueLength);
    // The owned vectors are padded to count before the append, keeping them aligned with the entry
    // arrays.
    s.ownKeys.resize(s.count);
    s.ownValues.resize(s.count);
    s.ownKeys.emplace_back(new std::vector<uint8_t>(key, key + keyLength));
    s.ownValues.emplace_back(new std::vector<uint8_t>(value, value + valueLength));
    ++s.count;
    ++s.live;
    const uint32_t index = total_;
    buckets_[hashBinaryKey(key, keyLength)].push_back(index);
    ++total_;
    ++live_;
    // A segment that reaches kInsertSegmentSize entries is closed, so the next insert opens a new
    // segment based at total_.
    if (s.count >= kInsertSegmentSize) currentSegment_ = -1;
    return index;
}

}  // namespace quarn_private
