/*
 * Tests quarn::Dictionary through lookup strings that hold a key and, after "=", a default text.
 * With no loaded entry the default is expanded and returned; an entry from a text or binary file
 * wins over it. The tests cover decoding of the default, repeated loads, keys sharing one hash
 * bucket, values longer than DictionaryCore::kMaxValueUnits, and the copy rules of ZString. The
 * fixtures build the input files: utf16 for text, and version10, version15 and version2 for the
 * binary formats.
 */
#include "ui/dictionary/Dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/dictionary/DictionaryCore.h"
#include "ui/dictionary/DictionaryFixtures.h"

namespace {

using dictfixture::load;
using dictfixture::lookup;
using dictfixture::utf16;

// With nothing loaded, every answer is the lookup string's default, run through the same escape
// expansion as file values. A lookup string that the line rules reject gives an empty string.
TEST(DictionaryTest, LookupStringsOnAnEmptyDictionaryGiveTheirDefaults) {
    quarn::Dictionary d;
    struct Case {
        const char* lookup;
        std::u16string expected;
    } cases[] = {
        {"$$$/JRX/ProgressComplete=complete", u"complete"},
        {"$$/JRX/ProgressComplete=complete", u""},  // "$" without "$$$"
        {"$", u""},
        {"$$", u""},
        {"$x$=a", u""},
        {"/JRX/ProgressComplete=complete", u"complete"},  // no marker: the key starts at once
        {"$$$/JRX/NoDefault", u""},
        {"$$$/JRX/Eq=a=b=c", u"a=b=c"},
        {"$$$=only default", u"only default"},
        {"", u""},
        {"$$$/JRX/Newline=one\\ntwo", u"one\ntwo"},
        {"$$$/JRX/Copy=^C 2024", u"\u00A9 2024"},
        {"$$$/JRX/Amp=Tom #{amp} Jerry", u"Tom & Jerry"},
        {"$$$/JRX/Smile=#{U+263A}", u"\u263A"},
        {"$$$/JRX/Latin=caf\xE9", u"caf\u00E9"},  // widened byte by byte
    };
    for (const Case& c : cases) EXPECT_EQ(lookup(d, c.lookup), c.expected) << c.lookup;
    // A null lookup string gives an empty string.
    EXPECT_EQ(dictfixture::text(d.getString(nullptr)), u"");
}

TEST(DictionaryTest, AnEncodingDecodesTheDefaultText) {
    quarn::Dictionary d;
    quarn::TextEncoding utf8{1}, none{0};
    // Under the encoding the test calls utf8, the two bytes C3 A9 decode to one unit. Under
    // encoding 0 each byte is widened to a unit of its own.
    EXPECT_EQ(dictfixture::text(d.getString("$$$/K=caf\xC3\xA9", &utf8)), u"caf\u00E9");
    EXPECT_EQ(dictfixture::text(d.getString("$$$/K=caf\xC3\xA9", &none)), u"caf\u00C3\u00A9");
    // Bytes that do not decode give an empty string, not the raw default.
    EXPECT_EQ(dictfixture::text(d.getString("$$$/K=bad \xC3\x28", &utf8)), u"");  // not UTF-8
}

TEST(DictionaryTest, EntriesOfATextFileWinOverDefaults) {
    quarn::Dictionary d;
    load(d, utf16(u"$$$/JRX/ProgressComplete=abgeschlossen\n$$$/JRX/Empty=\n", false));
    EXPECT_EQ(lookup(d, "$$$/JRX/ProgressComplete=complete"), u"abgeschlossen");
    // The key alone finds the entry, with or without a default and with or without the "$$$"
    // marker.
    EXPECT_EQ(lookup(d, "$$$/JRX/ProgressComplete"), u"abgeschlossen");
    EXPECT_EQ(lookup(d, "/JRX/ProgressComplete=x"), u"abgeschlossen");
    EXPECT_EQ(lookup(d, "$$$/JRX/Empty=default"), u"");  // an entry, even an empty one, wins
    EXPECT_EQ(lookup(d, "$$$/JRX/Other=default"), u"default");
}

TEST(DictionaryTest, TheByteOrderMarkOfAUtf16FileIsNoPartOfTheFirstKey) {
    for (bool big : {false, true}) {
        quarn::Dictionary d;
        // Each byte order is loaded into a fresh dictionary, so the two runs cannot see each
        // other's entries.
        load(d, utf16(u"$$$/JRX/First=one\r\n$$$/JRX/Second=two", big));
        EXPECT_EQ(lookup(d, "$$$/JRX/First=x"), u"one") << big;
        EXPECT_EQ(lookup(d, "$$$/JRX/Second=x"), u"two") << big;
    }
}

TEST(DictionaryTest, AStringOutlivesItsDictionary) {
    quarn::ZString kept;
    {
        quarn::Dictionary d;
        load(d, utf16(u"$$$/K=kept value\n", false));
        // Both getString calls must return the same shared value, and it must stay readable after
        // the Dictionary is gone.
        kept = d.getString("$$$/K=x");
        quarn::ZString again = d.getString("$$$/K=x");
        EXPECT_TRUE(kept.value().sameString(again.value()));  // shared, not copied
    }
    EXPECT_EQ(dictfixture::text(kept), u"kept value");
}

TEST(DictionaryTest, UnreadableOrEmptyStreamsAddNothing) {
    quarn::Dictionary d;
    // An empty stream, a single zero byte, a single 0xFF byte and a stream already in the bad
    // state: none of them may add an entry.
    load(d, "");
    load(d, std::string(1, '\0'));
    load(d, "\xFF");
    std::istringstream failed("$$$/K=v");
    failed.setstate(std::ios::badbit);
    d.load(failed);
    EXPECT_EQ(lookup(d, "$$$/K=default"), u"default");
    // majorVersion stays 0 after all of these loads.
    EXPECT_EQ(d.core().majorVersion(), 0);
}

TEST(DictionaryTest, LaterFilesAddToTheSameDictionary) {
    quarn::Dictionary d;
    load(d, "$$$/A=first\n$$$/B=b\n");
    // The second load replaces A and leaves B from the first load in place.
    load(d, "$$$/A=second\n");
    EXPECT_EQ(lookup(d, "$$$/A=x"), u"second");
    EXPECT_EQ(lookup(d, "$$$/B=x"), u"b");
}

// Keys of 10 bytes that differ only in the bytes the files' hash skips all
// share one bucket: each still finds its own value, in every format.
TEST(DictionaryTest, KeysSharingOneBucketKeepTheirOwnValues) {
    std::vector<dictfixture::Entry> entries;
    std::u16string text;
    for (int i = 0; i < 3000; ++i) {
        // The key's odd positions hold the base-26 digits of i: i = 0 gives "aAcAeAgAiA" and i =
        // 27 gives "aBcBeAgAiA". 26^5 is far above 3000, so every key is distinct.
        std::string key = "a?c?e?g?i?";
        for (int pos = 1, n = i; pos < 10; pos += 2, n /= 26) key[pos] = static_cast<char>('A' + n % 26);
        // Checks the premise of the test: every key hashes to the same bucket as the first one.
        ASSERT_EQ(dictfixture::bucketOf(key), dictfixture::bucketOf("aAcAeAgAiA"));
        const std::string value = "v" + std::to_string(i);
        // Binary entries hold their values as little-endian UTF-16 bytes.
        entries.push_back({key, utf16(std::u16string(value.begin(), value.end()), false, false)});
        text +=
            u"$$$" + std::u16string(key.begin(), key.end()) + u"=" + std::u16string(value.begin(), value.end()) + u"\n";
    }
    // A key given again in a text file takes the later value.
    text += u"$$$aAcAeAgAiA=again\n";
    const struct {
        const char* format;
        std::string bytes;
    } files[] = {
        {"text", utf16(text, false)},
        {"1.0", dictfixture::version10(entries)},
        {"2.1", dictfixture::version2(entries)},
    };
    for (const auto& f : files) {
        quarn::Dictionary d;
        load(d, f.bytes);
        // Samples every seventh key from 1 on; key 0 is checked separately below because the text
        // file sets it twice.
        for (int i = 1; i < 3000; i += 7) {
            const std::string& key = entries[i].key;
            const std::string expected = "v" + std::to_string(i);
            EXPECT_EQ(lookup(d, "$$$" + key + "=none"), std::u16string(expected.begin(), expected.end()))
                << f.format << " " << key;
        }
        // Only the text file repeats key 0, so only it answers "again".
        EXPECT_EQ(lookup(d, "$$$aAcAeAgAiA=none"), f.format == std::string("text") ? u"again" : u"v0") << f.format;
        // A key absent from the crowded bucket still gives its default.
        EXPECT_EQ(lookup(d, "$$$aZcZeZgZiZ=none"), u"none") << f.format;
    }
}

// A value longer than any text the installer shows gives the default text,
// from every store; one at the bound is answered.
TEST(DictionaryTest, AnOverlongValueGivesTheDefaultText) {
    // The bound is taken from DictionaryCore, so the test follows any change to the limit.
    const uint32_t bound = quarn_private::DictionaryCore::kMaxValueUnits;
    const std::u16string atBound(bound, u'x'), over(bound + 1, u'y'), huge(200000, u'z');
    // Binary values as the formats hold them: 1.5 big-endian, 2.1 (as
    // written here) little-endian.
    auto entries = [&](bool bigEndian) {
        // Each format gets its values in the byte order it stores them in.
        return std::vector<dictfixture::Entry>{
            {"/JRX/AtBound", utf16(atBound, bigEndian, false)},
            {"/JRX/Over", utf16(over, bigEndian, false)},
            {"/JRX/Huge", utf16(huge, bigEndian, false)},
        };
    };
    const struct {
        const char* format;
        std::string bytes;
    } files[] = {
        {"text", utf16(u"$$$/JRX/AtBound=" + atBound + u"\n$$$/JRX/Over=" + over + u"\n$$$/JRX/Huge=" + huge, false)},
        {"1.5", dictfixture::version15(entries(true))},
        {"2.1", dictfixture::version2({entries(false)[0], entries(false)[1]})},  // 16-bit lengths: no huge value
    };
    for (const auto& f : files) {
        quarn::Dictionary d;
        load(d, f.bytes);
        // A value of exactly kMaxValueUnits units is returned as stored; one more unit, or far
        // more, gives the default instead.
        EXPECT_EQ(lookup(d, "$$$/JRX/AtBound=default"), atBound) << f.format;
        EXPECT_EQ(lookup(d, "$$$/JRX/Over=Tarvo Installer"), u"Tarvo Installer") << f.format;
        EXPECT_EQ(lookup(d, "$$$/JRX/Huge=Tarvo Installer"), u"Tarvo Installer") << f.format;
    }
}

TEST(ZStringTest, CopiesAsMuchAsFitsWithItsNul) {
    quarn::Dictionary d;
    // A value of ten units gives a buffer length of 11, one unit extra for the NUL; an empty
    // ZString needs 1.
    const quarn::ZString ten = d.getString("$$$/K=0123456789");
    const quarn::ZString empty;
    EXPECT_EQ(empty.getBufferLength(), 1u);
    EXPECT_EQ(ten.getBufferLength(), 11u);

    uint16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0xAAAA);
    // A size of 1 leaves room only for the NUL, and nothing past it is touched.
    ten.copyTo(buffer, 1, false);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0xAAAA);

    std::fill(std::begin(buffer), std::end(buffer), 0xAAAA);
    // A size of 5 holds four units and the NUL; the unit after them keeps its fill.
    ten.copyTo(buffer, 5, false);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"0123");
    EXPECT_EQ(buffer[5], 0xAAAA);
    try {
        // With the throw flag set, a value that does not fit still writes the cut copy and then
        // throws kBuffer.
        ten.copyTo(buffer, 5, true);
        ADD_FAILURE() << "no exception";
    } catch (const quarn::TZErrException& e) {
        EXPECT_EQ(e.getCode(), quarn::TZErrException::kBuffer);
        EXPECT_STREQ(e.what(), "BUFF");
    }
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"0123");  // cut before the throw

    // 11 is ten units plus the NUL, an exact fit, so there is no throw.
    ten.copyTo(buffer, 11, true);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"0123456789");

    // Size 0 has no room even for the NUL: nothing is written.
    buffer[0] = 0xAAAA;
    ten.copyTo(buffer, 0, false);
    EXPECT_EQ(buffer[0], 0xAAAA);
    EXPECT_THROW(ten.copyTo(buffer, 0, true), quarn::TZErrException);
    // With the throw flag set, a null buffer throws as well.
    EXPECT_THROW(ten.copyTo(nullptr, 11, true), quarn::TZErrException);
    // An empty value fits a one-unit buffer as just the NUL.
    EXPECT_NO_THROW(empty.copyTo(buffer, 1, true));
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
