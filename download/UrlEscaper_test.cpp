/*
 * Checks the URL helpers against tables of cases. It covers the default-port rule for both
 * schemes, which bytes escape keeps or encodes, and how decodeAll treats well-formed and malformed
 * escapes. It also checks that composeUrl yields the same URL whether the path comes escaped or
 * not.
 */
#include "download/UrlEscaper.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlEscaper, PortTable) {
    struct Case {
        bool https;
        uint32_t port;
        bool include;
        const char* text;
    };
    // A port is dropped only when it is the default of its own scheme: 443 on http and 80 on https
    // are kept. Once includePort is false, no port is ever shown.
    const Case cases[] = {
        {false, 80, true, ""},      {true, 443, true, ""},   {false, 8080, true, ":8080"}, {true, 8443, true, ":8443"},
        {false, 443, true, ":443"}, {true, 80, true, ":80"}, {false, 8080, false, ""},     {true, 8443, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, UrlEscaper::portText(c.https, c.port, c.include))
            << c.https << " " << c.port << " " << c.include;
    }
}

TEST(UrlEscaper, EscapeTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a b", "a%20b"},
        {"a%20b", "a%2520b"},  // escape() alone escapes '%'
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"-._~:/?#[]@!$&'()*+,;=", "-._~:/?#[]@!$&'()*+,;="},
        {"AZaz09", "AZaz09"},
        {"\r\n\t", "%0D%0A%09"},
        {"\xc3\xa9", "%C3%A9"},
        {"\x7f", "%7F"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, UrlEscaper::escape(c.in)) << c.in;
    // The NUL case is built with std::string(1, '\0') because a char literal would end at the zero
    // and give an empty string.
    EXPECT_EQ("%00", UrlEscaper::escape(std::string(1, '\0')));
}

TEST(UrlEscaper, DecodeKeepsMalformedEscapes) {
    EXPECT_EQ("a b", UrlEscaper::decodeAll("a%20b"));
    EXPECT_EQ("a\xc3\xa9", UrlEscaper::decodeAll("a%c3%A9"));
    EXPECT_EQ("100%", UrlEscaper::decodeAll("100%"));
    // "%zz" has no hex digits and the trailing "%4" has only one, so both are copied unchanged.
    EXPECT_EQ("%zz%4", UrlEscaper::decodeAll("%zz%4"));
    // decodeAll makes a single pass: "%2525" becomes "%25", not "%", so only its first character
    // is '%'.
    EXPECT_EQ("%", UrlEscaper::decodeAll("%2525").substr(0, 1));
}

TEST(UrlEscaper, ComposeEscapedAndUnescapedPathsAlike) {
    EXPECT_EQ("http://h.test/a%20b/c.bin", UrlEscaper::composeUrl(false, "h.test", 80, "a%20b/c.bin", true));
    EXPECT_EQ("http://h.test/a%20b/c.bin", UrlEscaper::composeUrl(false, "h.test", 80, "a b/c.bin", true));
    EXPECT_EQ("https://h.test:8443/f?x=1&y=%7C", UrlEscaper::composeUrl(true, "h.test", 8443, "f?x=1&y=|", true));
    // With includePort false even the non-default 8080 is left out, and an empty path still gets
    // its "/".
    EXPECT_EQ("http://h.test/", UrlEscaper::composeUrl(false, "h.test", 8080, "", false));
    EXPECT_EQ("http://127.0.0.1:8080/100%25", UrlEscaper::composeUrl(false, "127.0.0.1", 8080, "100%", true));
    // A line break in a path can never reach the request line.
    EXPECT_EQ("http://h.test/a%0D%0AX:%20y", UrlEscaper::composeUrl(false, "h.test", 80, "a\r\nX: y", true));
}

}  // namespace
