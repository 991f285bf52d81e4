/*
 * Checks line parsing and value expansion against tables of inputs and expected outputs.
 * parseDictionaryLine is judged by the key and value substrings that its positions pick out of
 * each line. The two expanders run through helpers that turn the returned ValueRef back into a
 * u16string for comparison. Named and numeric cases go through both expanders, and the last test
 * checks the table of named characters as a whole: its length, that no name starts another, that
 * each name expands to its unit, and how much of U+00A0 to U+00FF it covers.
 */
#include "ui/dictionary/DictionaryLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using quarn_private::DictionaryLine;
using quarn_private::UniChar;

// Runs the full expansion and copies the result's units into a string, treating UniChar and
// char16_t units as interchangeable through the casts.
std::u16string expanded(const std::u16string& in) {
    const quarn_private::ValueRef v =
        quarn_private::expandCharacterEscapes(reinterpret_cast<const UniChar*>(in.data()), in.size());
    return std::u16string(reinterpret_cast<const char16_t*>(v.units()), v.unitLength());
}

// Like expanded(), but only named and numeric characters are expanded, so backslashes and carets
// pass through unchanged.
std::u16string entities(const std::u16string& in) {
    const quarn_private::ValueRef v =
        quarn_private::expandEntityEscapes(reinterpret_cast<const UniChar*>(in.data()), in.size());
    return std::u16string(reinterpret_cast<const char16_t*>(v.units()), v.unitLength());
}

TEST(DictionaryLineTest, KeysAndValuesOfLines) {
    // Rejected lines carry an empty key and value only to fill the row; the loop skips the
    // position checks for them.
    struct Case {
        std::u16string line;
        bool accepted;
        std::u16string key, value;
    } cases[] = {
        {u"$$$/JRX/ProgressComplete=complete", true, u"/JRX/ProgressComplete", u"complete"},
        {u"\"$$$/JRX/ProgressComplete=complete\" trailing words", true, u"/JRX/ProgressComplete", u"complete"},
        {u"  \"$$$/K=v", true, u"/K", u"v"},                            // no closing quotation mark: to the end
        {u"\"$$$/K=say \\\"hi\\\"\"", true, u"/K", u"say \\\"hi\\\""},  // escaped marks stay inside
        {u"$$/JRX/Key=value", false, u"", u""},
        {u"$", false, u"", u""},
        {u"\"$$\"", false, u"", u""},
        {u"/JRX/Key=value", true, u"/JRX/Key", u"value"},
        {u"no equals sign", true, u"no equals sign", u""},
        {u"$$$=value", true, u"", u"value"},
        {u"$$$/K=", true, u"/K", u""},
        {u"$$$/K=a=b", true, u"/K", u"a=b"},
        {u"\"\"", true, u"", u""},
    };
    for (const Case& c : cases) {
        DictionaryLine parsed;
        const UniChar* units = reinterpret_cast<const UniChar*>(c.line.data());
        // ASSERT stops at the first wrong verdict, since the positions of a wrongly rejected line
        // mean nothing; the message narrows each unit to its low byte.
        ASSERT_EQ(quarn_private::parseDictionaryLine(units, c.line.size(), parsed), c.accepted)
            << std::string(c.line.begin(), c.line.end());
        if (!c.accepted) continue;
        // Positions are offsets into the whole line, so substr on the original gives the parts;
        // for "$$$/K=a=b" the key starts at 3 with length 2 and the value at 6 with length 3.
        EXPECT_EQ(c.line.substr(parsed.keyStart, parsed.keyLength), c.key);
        EXPECT_EQ(c.line.substr(parsed.valueStart, parsed.valueLength), c.value);
    }
}

TEST(DictionaryLineTest, BackslashAndCaretEscapes) {
    // An escape letter that is not in the set, or a backslash or caret at the end, is kept as
    // written.
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"\\\"", u"\""},
        {u"a\\nb", u"a\nb"},
        {u"\\r\\t\\b", u"\r\t\b"},
        {u"\\\\", u"\\"},
        {u"\\x", u"\\x"},
        {u"\\N", u"\\N"},  // case matters
        {u"end\\", u"end\\"},
        {u"^Q^[^]^{^}", u"\"\u201C\u201D\u2018\u2019"},
        {u"^C^R^T^D^B", u"\u00A9\u00AE\u2122\u00B0\u2022"},
        {u"^#^!^I^S^n^r", u"\u2318\u00AC\u2206\u2211\n\r"},
        {u"^^", u"^"},
        {u"^c", u"^c"},
        {u"^", u"^"},
        {u"^\\n", u"^\\n"},     // the caret's escape ends at the backslash
        {u"\\#{amp}", u"\\&"},  // escapes first, named characters after
        {u"^#{amp}", u"\u2318{amp}"},
    };
    for (const Case& c : cases) EXPECT_EQ(expanded(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(DictionaryLineTest, NamedAndNumericCharacters) {
    // These inputs hold no backslash or caret, so both expanders must give the same output. A
    // short hex number is taken as a code unit: "#{a}" gives U+000A and "#{ad}" gives U+00AD.
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"#{endl}#{tab}#{cr}#{lf}", u"\r\t\r\n"},
        {u"#{nbsp}#{yuml}#{Yuml}#{euro}#{quot}", u"\u00A0\u00FF\u0178\u20AC\""},
        {u"#{amp}#{lt}#{gt}", u"&<>"},
        {u"#{deg}", u"\u00B0"},
        {u"#{ad}", u"\u00AD"},  // not a name: a number
        {u"#{U+00E9}#{u00e9}#{e9}", u"\u00E9\u00E9\u00E9"},
        {u"#{U+263A}", u"\u263A"},
        {u"#{U+00E9A}", u"#{U+00E9A}"},  // five digits
        {u"#{alpha}", u"#{alpha}"},      // the Greek names are not in the table
        {u"#{AMP}", u"#{AMP}"},
        {u"#{amp", u"#{amp"},
        {u"#{}", u"#{}"},
        {u"#{U+}", u"#{U+}"},
        {u"#{g}", u"#{g}"},
        {u"##{amp}", u"#&"},
        {u"#{a}", u"\n"},
        {u"#{amp}}", u"&}"},
        {u"# {amp}", u"# {amp}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entities(c.in), c.out) << std::string(c.in.begin(), c.in.end());
        EXPECT_EQ(expanded(c.in), c.out) << std::string(c.in.begin(), c.in.end());
    }
}

TEST(DictionaryLineTest, TheNameTableHoldsItsCharactersAndNoNameBeginsAnother) {
    size_t count = 0;
    const quarn_private::NamedCharacter* names = quarn_private::namedCharacters(count);
    // The count pins the table's length, so any added or dropped name fails here first.
    ASSERT_EQ(count, 132u);
    std::set<UniChar> latin1;
    for (size_t i = 0; i < count; ++i) {
        // Distinct units from U+00A0 through U+00FF are collected; 0xFF - 0xA0 + 1 = 96, so the
        // final check demands a name for each of them.
        if (names[i].unit >= 0xA0 && names[i].unit <= 0xFF) latin1.insert(names[i].unit);
        for (size_t j = 0; j < count; ++j) {
            if (i == j) continue;
            // strncmp over the length of the first name fails when that name is equal to the start
            // of any other name.
            EXPECT_NE(std::strncmp(names[i].name, names[j].name, std::strlen(names[i].name)), 0)
                << names[i].name << " begins " << names[j].name;
        }
        // Every name expands to its unit.
        std::string n = std::string("#{") + names[i].name + "}";
        // The name is widened byte by byte into "#{name}" before expansion.
        EXPECT_EQ(entities(std::u16string(n.begin(), n.end())), std::u16string(1, names[i].unit)) << n;
    }
    EXPECT_EQ(latin1.size(), 96u);
}

}  // namespace
