#include "ui/dictionary/HashTable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ui/dictionary/DictionaryFixtures.h"

namespace {

using quarn_private::ByteRunKey;
using quarn_private::DictionaryEntry;
using quarn_private::HashTable;
using quarn_private::ValueRef;

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

uint32_t hashOf(const std::string& key, uint32_t modulus) {
    return quarn_private::hashKeyBytes(bytes(key), static_cast<uint32_t>(key.size()), modulus);
}

ValueRef value(const std::u16string& s) {
    return ValueRef::fromUnits(reinterpret_cast<const quarn_private::UniChar*>(s.data()),
                               static_cast<uint32_t>(s.size()));
}

TEST(HashTableTest, KeyHash) {
    EXPECT_EQ(hashOf("", 1021), 0u);
    EXPECT_EQ(hashOf("a", 1021), 97u);
    EXPECT_EQ(hashOf("ab", 1021), 139u);  // 97 * 32 + 98 = 3202 mod 1021
    EXPECT_EQ(hashOf("abc", 1021), 463u);
    EXPECT_EQ(hashOf("abcdefghij", 1021), 808u);                    // step 2: a, c, e, g, i
    EXPECT_EQ(hashOf("aXcXeXgXiX", 1021), 808u);                    // only the sampled bytes count
    EXPECT_EQ(hashOf("\xFF\xFF", 1021), (255u * 32 + 255) % 1021);  // bytes are unsigned
    EXPECT_EQ(quarn_private::hashBinaryKey(bytes("abc"), 3), 463u);
}

TEST(HashTableTest, KeysSharingABucketAreToldApart) {
    static const std::string kFirst = "abcdefghij", kSecond = "aXcXeXgXiX", kNeither = "aYcYeYgYiY";
    HashTable table;
    ASSERT_EQ(hashOf("abcdefghij", 1021), hashOf("aXcXeXgXiX", 1021));
    table.insert(bytes(kFirst), 10, value(u"first"));
    table.insert(bytes(kSecond), 10, value(u"second"));
    auto text = [&](const std::string& key) {
        ValueRef v = value(u"none");
        table.find(bytes(key), static_cast<uint32_t>(key.size()), v);
        return std::u16string(reinterpret_cast<const char16_t*>(v.units()), v.unitLength());
    };
    EXPECT_EQ(text(kFirst), u"first");
    EXPECT_EQ(text(kSecond), u"second");
    EXPECT_EQ(text(kNeither), u"none");

    // A key stored again takes the later value.
    table.insert(bytes(kSecond), 10, value(u"later"));
    EXPECT_EQ(text(kSecond), u"later");
    EXPECT_EQ(text(kFirst), u"first");
    EXPECT_EQ(table.size(), 2u);
    table.insert(nullptr, 0, value(u"empty key"));
    EXPECT_EQ(text(""), u"empty key");

    ByteRunKey empty(nullptr, 0), alsoEmpty(bytes(kFirst), 0);
    EXPECT_TRUE(empty.equals(alsoEmpty));
    EXPECT_EQ(empty.hash(1021), 0u);
}

// Many keys in one bucket of the files' hash: every one keeps its own value,
// and records of the old binary files keep their order rules.
TEST(HashTableTest, CollidingKeysAndRecords) {
    HashTable table;
    // Keys of 10 bytes that differ only in the bytes the hash skips (1, 3,
    // 5, 7 and 9) share one bucket.
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i) {
        std::string key = "a?c?e?g?i?";
        for (int pos = 1, n = i; pos < 10; pos += 2, n /= 26) key[pos] = static_cast<char>('A' + n % 26);
        keys.push_back(key);
    }
    const uint32_t bucket = hashOf(keys[0], 1021);
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(hashOf(keys[i], 1021), bucket);
        table.insert(bytes(keys[i]), 10, value(std::u16string(u"v") + char16_t(u'0' + i % 10)));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        ValueRef v;
        ASSERT_TRUE(table.find(bytes(keys[i]), 10, v)) << keys[i];
        EXPECT_EQ(v.units()[1], u'0' + i % 10) << keys[i];
    }

    // Within a record the first entry of a key wins; a later record wins
    // over an earlier one; an entry under a bucket its key does not hash to
    // is never found.
    HashTable records;
    const std::string k = "key";
    const uint32_t kb = hashOf(k, 1021);
    records.startRecord();
    records.addToRecord(kb, bytes(k), 3, value(u"first of record 1"));
    records.addToRecord(kb, bytes(k), 3, value(u"second of record 1"));
    ValueRef v;
    ASSERT_TRUE(records.find(bytes(k), 3, v));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.units()), v.unitLength()), u"first of record 1");
    records.startRecord();
    records.addToRecord(kb, bytes(k), 3, value(u"record 2"));
    const uint32_t wrong = (hashOf("other", 1021) + 1) % 1021;
    records.addToRecord(wrong, bytes("other"), 5, value(u"misfiled"));
    ASSERT_TRUE(records.find(bytes(k), 3, v));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.units()), v.unitLength()), u"record 2");
    EXPECT_FALSE(records.find(bytes("other"), 5, v));
    // A text line after them replaces the value.
    records.insert(bytes(k), 3, value(u"text"));
    ASSERT_TRUE(records.find(bytes(k), 3, v));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.units()), v.unitLength()), u"text");
}

// A ByteRunKey copied from bytes owns them; one made as a view does not.
TEST(HashTableTest, OwnedKeysKeepTheirBytes) {
    std::string source = "/JRX/Key";
    ByteRunKey view(bytes(source), 8), owned(bytes(source), 8, true);
    EXPECT_EQ(view.keyBytes(), bytes(source));
    EXPECT_NE(owned.keyBytes(), bytes(source));
    source[1] = 'X';
    EXPECT_FALSE(owned.equals(view));
}

std::u16string asUnits(const std::string& bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(&units[0], bytes.data(), units.size() * 2);
    return units;
}

TEST(HashTableTest, EntriesWriteThemselvesAsDictionaryLines) {
    DictionaryEntry entry(bytes("/JRX/K"), 6, value(u"a\"b\nc\rd\u00E9"));
    std::ostringstream line, key, text, raw, swapped, encoded, roman;
    entry.write(line, false, nullptr);
    EXPECT_EQ(asUnits(line.str()), u"\"/JRX/K=a\\\"b\\nc\\rd\u00E9\"\n");
    entry.writeKey(key, true);
    EXPECT_EQ(key.str(), "/JRX/K");
    entry.writeValue(text, false, nullptr, quarn_private::hostByteOrder());
    EXPECT_EQ(asUnits(text.str()), u"a\\\"b\\nc\\rd\u00E9\"\n");
    entry.writeValue(raw, true, nullptr, quarn_private::hostByteOrder());
    EXPECT_EQ(asUnits(raw.str()), u"a\"b\nc\rd\u00E9");
    const auto other = quarn_private::hostByteOrder() == quarn_private::ByteOrder::kLittleEndian
                           ? quarn_private::ByteOrder::kBigEndian
                           : quarn_private::ByteOrder::kLittleEndian;
    entry.writeValue(swapped, true, nullptr, other);
    EXPECT_EQ(swapped.str(),
              dictfixture::utf16(u"a\"b\nc\rd\u00E9", other == quarn_private::ByteOrder::kBigEndian, false));
    quarn::TextEncoding utf8{1}, system{0};
    entry.writeValue(encoded, true, &utf8, quarn_private::hostByteOrder());
    EXPECT_EQ(encoded.str(), "a\"b\nc\rd\xC3\xA9");
    entry.writeValue(roman, true, &system, quarn_private::hostByteOrder());
    EXPECT_EQ(roman.str(), "a\"b\nc\rd\x8E");

    // What an entry writes, a dictionary reads back.
    quarn::Dictionary d;
    dictfixture::load(
        d,
        dictfixture::utf16(u"", quarn_private::hostByteOrder() == quarn_private::ByteOrder::kBigEndian) + line.str());
    EXPECT_EQ(dictfixture::lookup(d, "$$$/JRX/K=x"), u"a\"b\nc\rd\u00E9");
}

}  // namespace
