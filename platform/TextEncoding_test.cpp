/*
 * Tests TextEncoding's decode and encode through two helpers that turn std::string and
 * std::u16string into the pointer-and-count calls. A table of cases checks decoding in both
 * encodings, including rejected UTF-8 (a cut character, an encoded surrogate, an overlong form)
 * and an embedded NUL byte. The encode checks cover the '?' replacement for characters and lone
 * surrogates that do not fit, the empty input, and inputs of 3000 units.
 */
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TextEncoding;

std::u16string decode(const std::string& bytes, TextEncoding::Encoding encoding, bool* ok = nullptr) {
    // Starts with three dummy units so each case also checks that decode replaces the vector's
    // contents, and leaves it empty on failure, rather than appending to it.
    std::vector<uint16_t> units = {1, 2, 3};
    const bool decoded = TextEncoding::decode(bytes.data(), bytes.size(), encoding, units);
    if (ok) *ok = decoded;
    return std::u16string(units.begin(), units.end());
}

std::string encode(const std::u16string& text, TextEncoding::Encoding encoding) {
    // char16_t and uint16_t have the same size, so the string's buffer is passed as units
    // directly; size() counts units, not characters, so a surrogate pair counts as two.
    return TextEncoding::encode(reinterpret_cast<const uint16_t*>(text.data()), text.size(), encoding);
}

TEST(TextEncodingTest, DecodesBothEncodings) {
    struct Case {
        std::string bytes;
        TextEncoding::Encoding encoding;
        bool ok;
        std::u16string units;
    } cases[] = {
        {"Hi", TextEncoding::kUtf8, true, u"Hi"},
        {"Hi", TextEncoding::kSystem8Bit, true, u"Hi"},
        {"", TextEncoding::kUtf8, true, u""},
        {"\xC3\xA9", TextEncoding::kUtf8, true, u"\u00E9"},
        {"\xEF\xBB\xBFx", TextEncoding::kUtf8, true, u"\uFEFFx"},  // a mark is text like any other
        {"\xF0\x9F\x98\x80", TextEncoding::kUtf8, true, u"\U0001F600"},
        {"\xC3\x28", TextEncoding::kUtf8, false, u""},
        {"abc\xC3", TextEncoding::kUtf8, false, u""},       // cut inside a character
        {"\xED\xA0\x80", TextEncoding::kUtf8, false, u""},  // an encoded surrogate
        {"\xC0\xAF", TextEncoding::kUtf8, false, u""},      // an overlong form
        {"\x8E\xA5\xDB", TextEncoding::kSystem8Bit, true, u"\u00E9\u2022\u20AC"},
        {std::string(1, '\0') + "a", TextEncoding::kSystem8Bit, true, std::u16string(u"\0a", 2)},
    };
    // Both the units and the success flag are compared for each case; the bytes go into the
    // failure message to show which case failed.
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(decode(c.bytes, c.encoding, &ok), c.units) << c.bytes;
        EXPECT_EQ(ok, c.ok) << c.bytes;
    }
}

TEST(TextEncodingTest, EncodesWithAQuestionMarkForWhatDoesNotFit) {
    EXPECT_EQ(encode(u"Hi", TextEncoding::kSystem8Bit), "Hi");
    EXPECT_EQ(encode(u"\u00E9\u2022\u20AC", TextEncoding::kSystem8Bit), "\x8E\xA5\xDB");
    EXPECT_EQ(encode(u"a\u2318b", TextEncoding::kSystem8Bit), "a?b");
    EXPECT_EQ(encode(u"\u4E2D\u6587", TextEncoding::kSystem8Bit), "??");
    EXPECT_EQ(encode(u"\u2318", TextEncoding::kUtf8), "\xE2\x8C\x98");
    EXPECT_EQ(encode(u"\U0001F600", TextEncoding::kUtf8), "\xF0\x9F\x98\x80");
    EXPECT_EQ(encode(u"", TextEncoding::kUtf8), "");
    // Built by appending so that the high surrogate 0xD83D ends the string with no low surrogate
    // after it.
    const std::u16string lone = std::u16string(u"a") + static_cast<char16_t>(0xD83D);
    EXPECT_EQ(encode(lone, TextEncoding::kUtf8), "a?");
    // Checks that the rule of one '?' per unencodable unit holds over a long input too: 3000 units
    // give 3000 bytes.
    EXPECT_EQ(encode(std::u16string(3000, u'\u2318'), TextEncoding::kSystem8Bit), std::string(3000, '?'));
    // Each U+00E9 takes two UTF-8 bytes, so 3000 units give 6000 bytes.
    EXPECT_EQ(encode(std::u16string(3000, u'\u00E9'), TextEncoding::kUtf8).size(), 6000u);
}

}  // namespace
