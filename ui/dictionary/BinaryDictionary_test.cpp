// Binary dictionaries of every version, written by the test fixtures, and
// damaged ones: nothing outside a file may be read, and a damaged part must
// change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/dictionary/Dictionary.h"
#include "ui/dictionary/DictionaryCore.h"
#include "ui/dictionary/DictionaryFixtures.h"

namespace {

using dictfixture::Entry;
using dictfixture::load;
using dictfixture::lookup;
using dictfixture::utf16;
using dictfixture::Version2;

// Gives the value bytes as a little-endian file stores them, using the fixture's utf16 with its
// second flag false. be differs only in that flag.
std::string le(const std::u16string& s) {
    return utf16(s, false, false);
}
std::string be(const std::u16string& s) {
    return utf16(s, true, false);
}

// Two keys whose sampled bytes (0, 2, 4, 6, 8) agree, so they share a bucket.
const char* const kTwinA = "/JRX/ab1cd";
// The two keys differ only at byte 7 ('1' against '2'). Bytes 0, 2, 4, 6 and 8 are '/', 'R', '/',
// 'b' and 'c' in both.
const char* const kTwinB = "/JRX/ab2cd";

// The five entries every version test writes, with value bytes in the byte order asked for.
// /JRX/Empty stores a zero-length value.
std::vector<Entry> sampleEntries(bool bigEndian) {
    auto v = [&](const std::u16string& s) { return bigEndian ? be(s) : le(s); };
    return {{"/JRX/Title", v(u"Installationsprogramm")},
            {"/JRX/Umlaut", v(u"\u00C4\u00D6\u00DC \u263A")},
            {kTwinA, v(u"twin a")},
            {kTwinB, v(u"twin b")},
            {"/JRX/Empty", ""}};
}

// A lookup string has the form $$$key=default, and the text after '=' comes back when the key is
// absent, as the /JRX/Missing check shows. The what argument labels which case failed.
void expectSample(const quarn::Dictionary& d, const std::string& what) {
    EXPECT_EQ(lookup(d, "$$$/JRX/Title=d"), u"Installationsprogramm") << what;
    EXPECT_EQ(lookup(d, "$$$/JRX/Umlaut=d"), u"\u00C4\u00D6\u00DC \u263A") << what;
    EXPECT_EQ(lookup(d, std::string("$$$") + kTwinA + "=d"), u"twin a") << what;
    EXPECT_EQ(lookup(d, std::string("$$$") + kTwinB + "=d"), u"twin b") << what;
    EXPECT_EQ(lookup(d, "$$$/JRX/Missing=default"), u"default") << what;
}

// Guards the premise of the twin keys. If the fixture's bucket function ever split them, the
// lookups would no longer exercise a shared bucket, so the test stops here.
TEST(BinaryDictionaryTest, TwinKeysShareABucket) {
    ASSERT_EQ(dictfixture::bucketOf(kTwinA), dictfixture::bucketOf(kTwinB));
}

TEST(BinaryDictionaryTest, EveryVersionAndByteOrderGivesTheSameLookups) {
    struct Case {
        std::string what;
        std::string file;
        int major;
    } cases[] = {
        {"1.0", dictfixture::version10(sampleEntries(false)), 0},
        {"1.5", dictfixture::version15(sampleEntries(true)), 0},
        {"2.0",
         dictfixture::version2(sampleEntries(false),
                               [] {
                                   // An immediately invoked lambda builds the options in place.
                                   // Only the minor number differs from the defaults.
                                   Version2 o;
                                   o.minor = 0;
                                   return o;
                               }()),
         2},
        {"2.1 little-endian", dictfixture::version2(sampleEntries(false)), 2},
        {"2.1 big-endian",
         dictfixture::version2(sampleEntries(true),
                               [] {
                                   Version2 o;
                                   o.bigEndian = true;
                                   return o;
                               }()),
         2},
        {"2.1 with an extra block",
         dictfixture::version2(sampleEntries(false),
                               [] {
                                   Version2 o;
                                   // An extra block in the file must be read past without
                                   // disturbing the entries.
                                   o.extra = {1, 3};
                                   return o;
                               }()),
         2},
        {"2.5 big-endian",
         dictfixture::version2(sampleEntries(true),
                               [] {
                                   Version2 o;
                                   o.minor = 5;
                                   o.bigEndian = true;
                                   return o;
                               }()),
         2},
    };
    // Each case loads into a new dictionary, so no earlier file's entries can answer its lookups.
    for (const Case& c : cases) {
        quarn::Dictionary d;
        load(d, c.file);
        expectSample(d, c.what);
        // Old formats are expected to report major 0. Every version 2 file is expected to report
        // minor 7, whatever minor it was written with (0, 5 or the default).
        EXPECT_EQ(d.core().majorVersion(), c.major) << c.what;
        if (c.major == 2) {
            EXPECT_EQ(d.core().minorVersion(), 7) << c.what;
        }
    }
}

// The same word in two 8-bit encodings, chosen by the last fixture argument, must decode to the
// same text in both old versions.
TEST(BinaryDictionaryTest, EightBitValuesOfOldVersions) {
    const std::vector<Entry> entries = {{"/K", "caf\xC3\xA9"}};
    const std::vector<Entry> roman = {{"/K", "caf\x8E"}};
    quarn::Dictionary d10, d15, d15roman;
    load(d10, dictfixture::version10(entries, 1));
    load(d15, dictfixture::version15(entries, 1));
    load(d15roman, dictfixture::version15(roman, 7));
    EXPECT_EQ(lookup(d10, "$$$/K=d"), u"caf\u00E9");
    EXPECT_EQ(lookup(d15, "$$$/K=d"), u"caf\u00E9");
    EXPECT_EQ(lookup(d15roman, "$$$/K=d"), u"caf\u00E9");
    // Old versions store their values as they are: no escapes expanded.
    quarn::Dictionary raw;
    // The value holds a backslash, an n and #{amp} as plain characters. The lookup must return
    // them unchanged.
    load(raw, dictfixture::version10({{"/K", le(u"a\\nb#{amp}")}}));
    EXPECT_EQ(lookup(raw, "$$$/K=d"), u"a\\nb#{amp}");
}

// Each pair is written over the version bytes of an otherwise valid version 2 file. A negative
// number becomes the byte 0xFF through the char cast.
TEST(BinaryDictionaryTest, UnknownVersionsLoadNothingAndKeepWhatWasThere) {
    for (auto version : {std::make_pair(3, 0), std::make_pair(1, 2), std::make_pair(0, 0), std::make_pair(-1, 5),
                         std::make_pair(2, -1)}) {
        quarn::Dictionary d;
        // A text line loads first, so there is a value that a wrongly accepted file could
        // overwrite.
        load(d, "$$$/Kept=kept\n");
        std::string file = dictfixture::version2({{"/Kept", le(u"replaced")}, {"/New", le(u"new")}});
        file[21] = static_cast<char>(version.first);
        file[22] = static_cast<char>(version.second);
        load(d, file);
        // Neither the replacement value nor the new key may appear. Since only text was loaded
        // before, the major version stays 0.
        EXPECT_EQ(lookup(d, "$$$/Kept=d"), u"kept") << version.first << "." << version.second;
        EXPECT_EQ(lookup(d, "$$$/New=d"), u"d") << version.first << "." << version.second;
        EXPECT_EQ(d.core().majorVersion(), 0);
    }
}

TEST(BinaryDictionaryTest, KeysNotStoredLoadButFindNothing) {
    Version2 o;
    // With the flag 'N' the table still loads its five entries, but no key can be matched, so
    // every lookup falls back to its default.
    o.keysFlag = 'N';
    quarn::Dictionary d;
    load(d, dictfixture::version2(sampleEntries(false), o));
    EXPECT_EQ(d.core().majorVersion(), 2);
    EXPECT_EQ(d.core().binaryTable().totalCount(), 5u);
    EXPECT_EQ(lookup(d, "$$$/JRX/Title=default"), u"default");
    // Any other flag byte means keys are stored.
    o.keysFlag = 'x';
    quarn::Dictionary other;
    load(other, dictfixture::version2(sampleEntries(false), o));
    expectSample(other, "flag x");
}

TEST(BinaryDictionaryTest, TheFirstListedIndexWins) {
    quarn::Dictionary d;
    // Two entries with the same key in one file.
    load(d, dictfixture::version2({{"/Same", le(u"first")}, {"/Same", le(u"second")}}));
    EXPECT_EQ(lookup(d, "$$$/Same=d"), u"first");
    // In old versions a lookup finds the first of equal keys in the chain.
    quarn::Dictionary old;
    load(old, dictfixture::version10({{"/Same", le(u"first")}, {"/Same", le(u"second")}}));
    EXPECT_EQ(lookup(old, "$$$/Same=d"), u"first");
}

TEST(BinaryDictionaryTest, ASecondFileMergesIntoTheTable) {
    quarn::Dictionary d;
    load(d, dictfixture::version2({{"/A", le(u"a1")}, {"/B", le(u"b1")}}));
    // A merged file (base 0): known keys take its values, new keys are added.
    load(d, dictfixture::version2({{"/A", le(u"a2 longer")}, {"/C", le(u"c2")}}));
    EXPECT_EQ(lookup(d, "$$$/A=d"), u"a2 longer");
    EXPECT_EQ(lookup(d, "$$$/B=d"), u"b1");
    EXPECT_EQ(lookup(d, "$$$/C=d"), u"c2");
    // Four entries are counted (two per file), but only three are live, because the second file's
    // /A supersedes the first's.
    EXPECT_EQ(d.core().binaryTable().totalCount(), 4u);
    EXPECT_EQ(d.core().binaryTable().liveCount(), 3u);
    // A file continuing the table (base = entries so far) appends.
    Version2 next;
    // The base equals the four entries counted so far, so this file's entries follow them.
    next.base = 4;
    load(d, dictfixture::version2({{"/D", le(u"d3")}}, next));
    EXPECT_EQ(lookup(d, "$$$/D=d"), u"d3");
    // A base that fits neither is dropped.
    Version2 wrong;
    // 99 is neither 0 nor the current count of 5, so the whole file is ignored.
    wrong.base = 99;
    load(d, dictfixture::version2({{"/E", le(u"e4")}}, wrong));
    EXPECT_EQ(lookup(d, "$$$/E=d"), u"d");
    // A merged file whose keys are all known adds no segment.
    const size_t segments = d.core().binaryTable().segmentCount();
    load(d, dictfixture::version2({{"/B", le(u"b")}}));
    EXPECT_EQ(lookup(d, "$$$/B=d"), u"b");
    EXPECT_EQ(d.core().binaryTable().segmentCount(), segments);
}

TEST(BinaryDictionaryTest, TextLinesAfterABinaryFileGoIntoTheBinaryTable) {
    quarn::Dictionary d;
    // Stored values of ten, four and two characters, so the text replacements are shorter, equal
    // and longer.
    load(d, dictfixture::version2({{"/Short", le(u"0123456789")}, {"/Same", le(u"same")}, {"/Long", le(u"ab")}}));
    std::string text = "$$$/Short=xyz\n$$$/Same=SAME\n$$$/Long=a much longer value\n";
    // 101 keys that the file does not hold.
    for (int i = 0; i < 101; ++i) text += "$$$/New" + std::to_string(i) + "=n" + std::to_string(i) + "\n";
    load(d, text);
    EXPECT_EQ(lookup(d, "$$$/Short=d"), u"xyz");
    EXPECT_EQ(lookup(d, "$$$/Same=d"), u"SAME");
    EXPECT_EQ(lookup(d, "$$$/Long=d"), u"a much longer value");
    EXPECT_EQ(lookup(d, "$$$/New0=d"), u"n0");
    EXPECT_EQ(lookup(d, "$$$/New100=d"), u"n100");
    // One file segment and two insertion segments (100 entries, then the 101st).
    EXPECT_EQ(d.core().binaryTable().segmentCount(), 3u);
    // 104 is the three file entries plus the 101 new keys. The three replaced keys add nothing.
    EXPECT_EQ(d.core().binaryTable().totalCount(), 104u);
    // A binary file loaded after text lines still lines up behind them.
    load(d, dictfixture::version2({{"/Later", le(u"later")}}, [] {
             Version2 o;
             // Base 104 is the count reached after the text lines, so this file appends.
             o.base = 104;
             return o;
         }()));
    EXPECT_EQ(lookup(d, "$$$/Later=d"), u"later");
    // Text loaded after the appended file still lands in the table, and keys inserted earlier are
    // still found.
    load(d, "$$$/AfterLater=x\n");
    EXPECT_EQ(lookup(d, "$$$/AfterLater=d"), u"x");
    EXPECT_EQ(lookup(d, "$$$/New50=d"), u"n50");
}

// Field offsets of the two-entry file of the damage tests.
enum : size_t {
    // Widths follow from the gaps. Two u32 key offsets fill 58 to 66 and two u16 key lengths fill
    // 66 to 70. The key pool "/A/B" (4 bytes) and the value pool (alpha and beta, 10 plus 8 bytes)
    // fill 82 to 104. The extra count is the last u32 before 128.
    kBase = 33,
    kEntryCount = 38,
    kBucketListCount = 46,
    kKeyPoolSize = 50,
    kValuePoolSize = 54,
    kKeyOffsets = 58,
    kKeyLengths = 66,
    kValueOffsets = 70,
    kValueLengths = 78,
    kKeyPool = 82,
    kBucketNumbers = 104,
    kBucketCounts = 108,
    kIndexLists = 116,
    kExtraCount = 124,
    kFileSize = 128,
};

// Writes the low size bytes of value at at, least significant first, into a copy of the file.
std::string patched(std::string file, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
    return file;
}

// A dictionary that already holds a version 2 table; a damaged file loaded
// after it must change nothing.
void expectDamagedFileChangesNothing(const std::string& file, const std::string& what) {
    quarn::Dictionary d;
    // Two entries are loaded first. The damaged file carries /A and /B, so a changed /A or a new
    // /B would show that it was taken.
    load(d, dictfixture::version2({{"/A", le(u"old a")}, {"/Kept", le(u"kept")}}));
    load(d, file);
    EXPECT_EQ(lookup(d, "$$$/A=d"), u"old a") << what;
    EXPECT_EQ(lookup(d, "$$$/B=d"), u"d") << what;
    EXPECT_EQ(lookup(d, "$$$/Kept=d"), u"kept") << what;
    // (A file cut before the end of its magic is a text line.)
    if (file.size() >= 21) {
        // A rejected binary file adds no entries, so the count stays at the two loaded above.
        EXPECT_EQ(d.core().binaryTable().totalCount(), 2u) << what;
    }
    // The table stays usable.
    load(d, "$$$/Text=t\n");
    EXPECT_EQ(lookup(d, "$$$/Text=d"), u"t") << what;
}

TEST(BinaryDictionaryTest, DamagedVersion2SegmentsAreDropped) {
    const std::string good = dictfixture::version2({{"/A", le(u"alpha")}, {"/B", le(u"beta")}});
    // These asserts pin the layout the offsets above describe. If the fixture wrote differently,
    // the patches would hit other fields.
    ASSERT_EQ(good.size(), static_cast<size_t>(kFileSize));
    ASSERT_EQ(good.substr(kKeyPool, 4), "/A/B");
    // The first bucket number is read as a little-endian u16 and must be the bucket of /A.
    ASSERT_EQ(static_cast<uint8_t>(good[kBucketNumbers]) | static_cast<uint8_t>(good[kBucketNumbers + 1]) << 8,
              dictfixture::bucketOf("/A"));
    {
        // The unpatched file does merge, so the failures below come from the patched bytes alone.
        quarn::Dictionary d;
        load(d, dictfixture::version2({{"/A", le(u"old a")}}));
        load(d, good);
        EXPECT_EQ(lookup(d, "$$$/A=d"), u"alpha");  // the undamaged file merges
    }
    // Each case overwrites one field with a value that points outside the file, its pool or the
    // table, or that promises more data than was written. With two entries, entry number 2 is
    // already out of range, and a count of 3 needs one entry more than the file holds.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int size;
    } cases[] = {
        {"base beyond the table", kBase, 99, 4},
        {"entry count far beyond the file", kEntryCount, 0xFFFFFFFF, 4},
        {"one entry more than written", kEntryCount, 3, 4},
        {"bucket list count beyond the file", kBucketListCount, 0x40000000, 4},
        {"key pool beyond the file", kKeyPoolSize, 0xFFFFFFF0, 4},
        {"value pool beyond the file", kValuePoolSize, 0x7FFFFFFF, 4},
        {"key offset outside the key pool", kKeyOffsets + 4, 3, 4},
        {"key offset overflowing", kKeyOffsets + 4, 0xFFFFFFFF, 4},
        {"key length outside the key pool", kKeyLengths, 5, 2},
        {"value offset outside the value pool", kValueOffsets + 4, 12, 4},
        {"value length outside the value pool", kValueLengths + 2, 0xFFFF, 2},
        {"bucket number 1021", kBucketNumbers, 1021, 2},
        {"bucket number 65535", kBucketNumbers + 2, 0xFFFF, 2},
        {"bucket list longer than the file", kBucketCounts, 0x3FFFFFFF, 4},
        {"entry number equal to the entry count", kIndexLists, 2, 4},
        {"entry number far out", kIndexLists + 4, 0x80000000, 4},
        {"extra block announced but missing", kExtraCount, 1, 4},
    };
    for (const Case& c : cases) expectDamagedFileChangesNothing(patched(good, c.at, c.value, c.size), c.what);
    // Every prefix of the good file, from empty up to one byte short of its 128, must be rejected
    // as a whole.
    for (size_t length = 0; length < good.size(); ++length) {
        expectDamagedFileChangesNothing(good.substr(0, length), "cut at " + std::to_string(length));
    }

    // One extra item, whose fields are patched one at a time below at their offsets from
    // kExtraCount.
    Version2 withExtra;
    withExtra.extra = {0};
    const std::string extra = dictfixture::version2({{"/A", le(u"alpha")}, {"/B", le(u"beta")}}, withExtra);
    // Extra count, pool size 10, index, offset, length, pool.
    expectDamagedFileChangesNothing(patched(extra, kExtraCount + 8, 2, 4), "extra index equal to the entry count");
    expectDamagedFileChangesNothing(patched(extra, kExtraCount + 12, 4, 4), "extra offset outside its pool");
    expectDamagedFileChangesNothing(patched(extra, kExtraCount + 16, 12, 2), "extra length outside its pool");
    expectDamagedFileChangesNothing(patched(extra, kExtraCount + 4, 0xFFFFFF00, 4), "extra pool beyond the file");
}

TEST(BinaryDictionaryTest, ASegmentWithoutLiveEntriesIsDropped) {
    Version2 none;
    // live = 0 writes a segment with no live entries. The segment is dropped, yet the version
    // header still counts, so the major version reads 2.
    none.live = 0;
    quarn::Dictionary d;
    load(d, dictfixture::version2({{"/A", le(u"alpha")}}, none));
    EXPECT_EQ(lookup(d, "$$$/A=d"), u"d");
    EXPECT_EQ(d.core().binaryTable().segmentCount(), 0u);
    EXPECT_EQ(d.core().majorVersion(), 2);
}

TEST(BinaryDictionaryTest, DamagedOldVersionsKeepTheEntriesReadBeforeTheDamage) {
    const std::string version10 = dictfixture::version10({{"/A", le(u"alpha")}, {"/B", le(u"beta")}});
    const std::string version15 = dictfixture::version15({{"/A", be(u"alpha")}, {"/B", be(u"beta")}});
    // Truncated old files may lose entries, but each entry either loads whole or is absent. No cut
    // may give a partial or garbled value.
    for (const std::string& good : {version10, version15}) {
        for (size_t length = 0; length < good.size(); ++length) {
            quarn::Dictionary d;
            load(d, good.substr(0, length));
            const std::u16string a = lookup(d, "$$$/A=d"), b = lookup(d, "$$$/B=d");
            EXPECT_TRUE(a == u"alpha" || a == u"d") << length;
            EXPECT_TRUE(b == u"beta" || b == u"d") << length;
        }
        // The full file must give both values, so the defaults seen in the loop come from the
        // cuts.
        quarn::Dictionary whole;
        load(whole, good);
        EXPECT_EQ(lookup(whole, "$$$/A=d"), u"alpha");
        EXPECT_EQ(lookup(whole, "$$$/B=d"), u"beta");
    }
}

TEST(BinaryDictionaryTest, DamagedVersion10Files) {
    const std::vector<Entry> entries = {{"/A", le(u"alpha")}, {"/B", le(u"beta")}};
    const std::string good = dictfixture::version10(entries);
    // Header 24; record count 2 bytes; records of 6 bytes (bucket, offset).
    const size_t records = 26;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int size;
        std::u16string a, b;
    } cases[] = {
        {"record count beyond the file", 24, 0xFFFF, 2, u"d", u"d"},
        {"first record's bucket out of the table", records, 1021, 2, u"d", u"beta"},
        {"second record's bucket out of the table", records + 6, 0xFFFF, 2, u"alpha", u"d"},
        {"key length beyond the file", records + 18, 0xFFFFFFF0, 4, u"d", u"d"},
        {"end offset far beyond the data", records + 14, 0xFFFFFF00, 4, u"alpha", u"beta"},
    };
    // Each case lists which entries survive. A bad bucket in one record drops only that record's
    // entry, while a record count or key length past the file loses both.
    for (const Case& c : cases) {
        quarn::Dictionary d;
        load(d, patched(good, c.at, c.value, c.size));
        EXPECT_EQ(lookup(d, "$$$/A=d"), c.a) << c.what;
        EXPECT_EQ(lookup(d, "$$$/B=d"), c.b) << c.what;
    }
}

// Same as patched, but always four bytes written most significant first, for the big-endian
// version 1.5 files.
std::string patchedBig(std::string file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (24 - 8 * i));
    return file;
}

// A version 1.5 file laid out field by field.
std::string version15Raw(const std::vector<uint32_t>& ends, const std::vector<uint32_t>& lengths,
                         const std::vector<uint32_t>& buckets, const std::string& data) {
    // Big-endian layout: the bucket count (the number of end positions), the end positions, the
    // key and value lengths, one u16 bucket number per bucket, then the keys and values.
    dictfixture::Writer w(true);
    w.u32(static_cast<uint32_t>(ends.size()));
    for (uint32_t e : ends) w.u32(e);
    for (uint32_t l : lengths) w.u32(l);
    for (uint32_t b : buckets) w.u16(b);
    w.bytes(data);
    return dictfixture::header(1, 5, 0) + w.str();
}

TEST(BinaryDictionaryTest, DamagedVersion15Files) {
    const uint32_t a = dictfixture::bucketOf("/A"), b = dictfixture::bucketOf("/B");
    const std::string data = "/A" + be(u"alpha") + "/B" + be(u"beta");
    // Lengths come in key and value pairs: 2 and 10 for /A and alpha, 2 and 8 for /B and beta.
    // Each end position counts the lengths read so far, 2 after the first bucket and 4 after the
    // second.
    const std::string good = version15Raw({2, 4}, {2, 10, 2, 8}, {a, b}, data);
    // The hand-built layout must equal the fixture's file, so the patches below hit the fields
    // they name.
    ASSERT_EQ(good, dictfixture::version15({{"/A", be(u"alpha")}, {"/B", be(u"beta")}}));
    // After the 24-byte header and the 4-byte bucket count, the two end positions start at 28 and
    // the lengths at 36 = 28 + 2 × 4.
    const size_t ends = 28, lengths = 36;
    struct Case {
        const char* what;
        std::string file;
        std::u16string a, b;
    } cases[] = {
        // An odd number of lengths: the last one names no entry, and nothing
        // past the list is read as its partner.
        {"odd length count", version15Raw({3}, {2, 10, 7}, {a}, data), u"alpha", u"d"},
        {"odd count in the first bucket", version15Raw({1, 3}, {2, 2, 8}, {a, b}, "/B" + be(u"beta")), u"d", u"beta"},
        {"bucket count beyond the file", patchedBig(good, 24, 0x7FFFFFFF), u"d", u"d"},
        {"length count beyond the file", patchedBig(good, ends + 4, 0x40000000), u"d", u"d"},
        {"key length beyond the file", patchedBig(good, lengths + 8, 0xFFFFFFFF), u"alpha", u"d"},
        {"bucket number out of the table", version15Raw({2, 4}, {2, 10, 2, 8}, {1021, b}, data), u"d", u"beta"},
        {"end positions going back", version15Raw({4, 2}, {2, 10}, {a, b}, "/A" + be(u"alpha")), u"alpha", u"d"},
        {"end position past the lengths", version15Raw({9, 4}, {2, 10, 2, 8}, {a, b}, data), u"alpha", u"d"},
    };
    // Each case states which of the two entries survive.
    for (const Case& c : cases) {
        quarn::Dictionary d;
        load(d, c.file);
        EXPECT_EQ(lookup(d, "$$$/A=d"), c.a) << c.what;
        EXPECT_EQ(lookup(d, "$$$/B=d"), c.b) << c.what;
    }
}

}  // namespace
