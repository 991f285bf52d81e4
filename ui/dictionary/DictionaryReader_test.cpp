/*
 * Feeds byte strings through DictionaryReader::create and collects each line, for both UTF-16 byte
 * orders and for 8-bit text. The cases cover line ends, zero units, odd lengths, 8-bit decoding
 * and long lines. The last tests load whole files into a Dictionary through the fixtures and
 * compare lookups. The results show how the reader's lines become entries.
 */
#include "ui/dictionary/DictionaryReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ui/dictionary/DictionaryFixtures.h"

namespace {

using dictfixture::load;
using dictfixture::lookup;
using dictfixture::utf16;

// Reads until readLine gives null, copying each line at once because its pointer is valid only
// until the next call.
std::vector<std::u16string> lines(const std::string& bytes) {
    std::istringstream in(bytes);
    std::unique_ptr<quarn_private::DictionaryReader> reader = quarn_private::DictionaryReader::create(in);
    std::vector<std::u16string> out;
    while (const quarn_private::UniChar* line = reader->readLine())
        out.emplace_back(reinterpret_cast<const char16_t*>(line), reader->lineLength());
    return out;
}

TEST(DictionaryReaderTest, UnitsAfterTheMarkInEitherByteOrder) {
    const std::u16string text = u"\u00E9t\u00E9\n\u263A";
    for (bool big : {false, true}) {
        EXPECT_EQ(lines(utf16(text, big)), (std::vector<std::u16string>{u"\u00E9t\u00E9", u"\u263A"})) << big;
    }
}

TEST(DictionaryReaderTest, LineEnds) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"a\nb", {u"a", u"b"}},
        {u"a\rb", {u"a", u"b"}},
        {u"a\r\nb", {u"a", u"", u"b"}},  // the empty line is skipped by the load
        {u"a\u2028b\u2029c", {u"a", u"b", u"c"}},
        {u"a\n\nb\n", {u"a", u"", u"b"}},
        {std::u16string(u"a\0b\nc", 5), {u"a", u"b", u"c"}},  // U+0000 ends the line in progress...
        {std::u16string(u"a\n\0b", 4), {u"a"}},               // ...and at the start of a line the file
        {u"", {}},
    };
    for (const Case& c : cases) {
        // Every case is run in both byte orders and must give the same lines.
        EXPECT_EQ(lines(utf16(c.text, false, true)), c.lines);
        EXPECT_EQ(lines(utf16(c.text, true, true)), c.lines);
    }
}

TEST(DictionaryReaderTest, OddLengthUtf16DropsTheLastByte) {
    // Two units and then one byte: the lone byte makes no unit and is dropped.
    std::string bytes = utf16(u"ab", false);
    bytes += 'c';
    EXPECT_EQ(lines(bytes), (std::vector<std::u16string>{u"ab"}));
    EXPECT_EQ(lines(utf16(u"", false) + "x"), (std::vector<std::u16string>{}));
}

TEST(DictionaryReaderTest, EightBitLines) {
    // CR LF counts as two line ends in 8-bit text too, so an empty line falls between "c" and "d".
    EXPECT_EQ(lines("a\nb\rc\r\nd"), (std::vector<std::u16string>{u"a", u"b", u"c", u"", u"d"}));
    EXPECT_EQ(lines(std::string("a\0b\nc", 5)), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(lines(std::string("a\n\0b", 4)), (std::vector<std::u16string>{u"a"}));
    // Bytes from 0x80 are decoded in the system's 8-bit encoding, not
    // widened: 0x8E is e acute there, 0xA5 a bullet.
    EXPECT_EQ(lines("caf\x8E \xA5"), (std::vector<std::u16string>{u"caf\u00E9 \u2022"}));
    // Line separators are no line ends in 8-bit text.
    EXPECT_EQ(lines("a\xE2\x80\xA8"
                    "b")
                  .size(),
              1u);
}

TEST(DictionaryReaderTest, LongLinesGrowTheBuffers) {
    // 5000 units is far past the 256 units the readers' buffers start with.
    const std::u16string longValue(5000, u'x');
    const std::vector<std::u16string> expected = {u"$$$/K=" + longValue, u"$$$/L=y"};
    EXPECT_EQ(lines(utf16(expected[0] + u"\n" + expected[1], false)), expected);
    std::string eightBit = "$$$/K=" + std::string(5000, 'x') + "\n$$$/L=y";
    EXPECT_EQ(lines(eightBit), expected);
}

TEST(DictionaryReaderTest, LittleAndBigEndianFilesGiveTheSameEntries) {
    // Mixes CR LF, U+2028, CR and LF as line ends and repeats /JRX/A, whose later value must win.
    const std::u16string text =
        u"$$$/JRX/A=\u00C4rger\r\n\"$$$/JRX/B=say \\\"hi\\\"\"\u2028$$$/JRX/C=x#{amp}y\r$$$/JRX/A=again\n";
    for (bool big : {false, true}) {
        quarn::Dictionary d;
        load(d, utf16(text, big));
        EXPECT_EQ(lookup(d, "$$$/JRX/A=d"), u"again") << big;
        EXPECT_EQ(lookup(d, "$$$/JRX/B=d"), u"say \"hi\"") << big;
        EXPECT_EQ(lookup(d, "$$$/JRX/C=d"), u"x&y") << big;
    }
}

TEST(DictionaryReaderTest, LineEndingsGiveTheSameEntries) {
    for (const char* end : {"\n", "\r", "\r\n"}) {
        // The middle line starts with "$" but not "$$$", so it is rejected and stored under
        // neither spelling of its key.
        const std::string text = std::string("$$$/A=1") + end + "$$/Bad=2" + end + "$$$/C=3" + end;
        quarn::Dictionary d;
        load(d, text);
        EXPECT_EQ(lookup(d, "$$$/A=d"), u"1");
        EXPECT_EQ(lookup(d, "$$$/Bad=d"), u"d");
        // A lookup string starting with "$$" is itself rejected and gives an empty string, not its
        // default.
        EXPECT_EQ(lookup(d, "$$/Bad=d"), u"");
        EXPECT_EQ(lookup(d, "$$$/C=d"), u"3");
    }
}

TEST(DictionaryReaderTest, ALineOfOnlyTheMarkIsSkipped) {
    quarn::Dictionary d;
    // Loaded as little-endian UTF-16: an empty line, then a line holding only U+FEFF, then the
    // real entry.
    load(d, utf16(u"\n\uFEFF\n$$$/A=1\n", false));
    EXPECT_EQ(lookup(d, "$$$/A=d"), u"1");
}

}  // namespace
