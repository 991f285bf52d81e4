/*
 * Tests the text converter through its wrappers. It covers decoding and encoding in UTF-8 and in
 * the system 8-bit encoding, growth of the destination buffer, '?' for characters that cannot be
 * encoded, and the error codes for a missing buffer and for too small a capacity. Two helpers hide
 * the buffer handling by converting a whole std::string or std::u16string.
 */
#include "ui/dictionary/TextConverter.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/dictionary/TZErrException.h"

namespace {

using quarn_private::UnitBuffer;

std::u16string decoded(const std::string& bytes, const quarn::TextEncoding* encoding) {
    UnitBuffer buffer(0);
    quarn_private::convertBytesToUnicode(bytes.data(), static_cast<uint32_t>(bytes.size()), buffer, encoding);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size());
}

std::string encoded(const std::u16string& units, const quarn::TextEncoding* encoding) {
    const auto* u = reinterpret_cast<const quarn_private::UniChar*>(units.data());
    const uint32_t count = static_cast<uint32_t>(units.size());
    const uint32_t size = quarn_private::byteLengthOfUnicode(u, count, encoding);
    // The string is filled with 'X' so the check below proves that the conversion wrote the zero,
    // rather than finding one already there.
    std::string out(size, 'X');
    quarn_private::convertUnicodeToBytes(u, count, &out[0], size, encoding);
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
}

TEST(TextConverterTest, Decoding) {
    const quarn::TextEncoding utf8{1}, system{0}, other{42};
    // Identifier 42 and null both fall back to the 8-bit encoding, so plain ASCII must come out
    // the same for all four descriptors.
    for (const quarn::TextEncoding* e : {&utf8, &system, &other, static_cast<const quarn::TextEncoding*>(nullptr)}) {
        EXPECT_EQ(decoded("Hi", e), u"Hi");
        EXPECT_EQ(decoded("", e), u"");
    }
    EXPECT_EQ(decoded("\xC3\xA9", &utf8), u"\u00E9");
    EXPECT_EQ(decoded("\xC3\x28", &utf8), u"");  // not UTF-8: empty, no error
    EXPECT_EQ(decoded("\xF0\x9F\x98\x80", &utf8), u"\U0001F600");
    // The same two bytes give two units here but one unit in UTF-8, which shows which encoding was
    // chosen.
    EXPECT_EQ(decoded("\xC3\xA9", nullptr), u"\u221A\u00A9");  // the same bytes in the 8-bit encoding
    EXPECT_EQ(decoded("\x8E", &other), u"\u00E9");
    // A character outside the 16-bit range counts as two units, a surrogate pair, while a lone
    // lead byte counts as 0.
    EXPECT_EQ(quarn_private::unicodeLengthOfBytes("\xF0\x9F\x98\x80", 4, &utf8), 2u);
    EXPECT_EQ(quarn_private::unicodeLengthOfBytes("\xC3", 1, &utf8), 0u);
}

TEST(TextConverterTest, TheBufferGrowsToTheText) {
    UnitBuffer buffer(2);
    const std::string text(1000, 'a');
    quarn_private::convertBytesToUnicode(text.data(), 1000, buffer, nullptr);
    EXPECT_EQ(buffer.size(), 1000u);
    EXPECT_GE(buffer.capacity(), 1000u);
    // The second call starts from a buffer that already holds 1000 units.
    quarn_private::convertBytesToUnicode("b", 1, buffer, nullptr);
    EXPECT_EQ(buffer.size(), 1u);  // the contents are replaced
    EXPECT_EQ(buffer[0], 'b');
}

TEST(TextConverterTest, Encoding) {
    const quarn::TextEncoding utf8{1};
    EXPECT_EQ(encoded(u"Hi", nullptr), "Hi");
    EXPECT_EQ(encoded(u"\u2318", nullptr), "?");  // no such character in the 8-bit encoding
    // The final character encodes to the same byte that decodes back to it in the Decoding test,
    // so the two directions agree.
    EXPECT_EQ(encoded(u"a\u2318b\u00E9", nullptr), "a?b\x8E");
    EXPECT_EQ(encoded(u"\u2318", &utf8), "\xE2\x8C\x98");
    EXPECT_EQ(encoded(u"\U0001F600", nullptr), "?");  // one '?' for the whole pair
    // A lone surrogate becomes one '?' even in UTF-8, whether it is a leading or a trailing one.
    EXPECT_EQ(encoded(std::u16string(1, static_cast<char16_t>(0xD800)) + u"x", &utf8), "?x");
    EXPECT_EQ(encoded(u"x" + std::u16string(1, static_cast<char16_t>(0xDC00)), &utf8), "x?");
    const quarn_private::UniChar abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(quarn_private::byteLengthOfUnicode(abc, 3, nullptr), 4u);
    EXPECT_EQ(quarn_private::byteLengthOfUnicode(abc, 0, nullptr), 1u);
}

TEST(TextConverterTest, TooLittleRoomIsAnError) {
    const quarn_private::UniChar abc[] = {'a', 'b', 'c'};
    char out[2] = {'X', 'X'};
    // Too little room is not an error here: the text is cut and still ends with a zero.
    quarn_private::convertUnicodeToBytes(abc, 3, out, 2, nullptr);  // cut to what fits
    EXPECT_EQ(std::string(out), "a");
    try {
        quarn_private::convertUnicodeToBytes(abc, 3, nullptr, 4, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const quarn::TZErrException& e) {
        EXPECT_EQ(e.getCode(), quarn::TZErrException::kBuffer);
    }
    quarn_private::UniChar units[1];
    // The raw table returns a status instead of throwing, so the code is compared directly.
    EXPECT_EQ(quarn_private::platformTextConverter().bytesToUnits("abc", 3, units, 1, nullptr),
              quarn::TZErrException::kParameter);
    EXPECT_STREQ(quarn::TZErrException(quarn::TZErrException::kParameter).what(), "PARM");
}

}  // namespace
