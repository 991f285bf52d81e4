/*
 * Checks the jar through its public calls only, each test with a fresh jar and the fixed time
 * kNow, so expiry depends only on the offsets added to it. A test stores cookies from one response
 * URL, then compares the exact "Cookie" text that other URLs get back. Through these texts it
 * shows the matching of host, path, scheme and expiry, the order of the output and the dropping of
 * malformed values.
 */
#include "download/HttpCookieStorage.h"

#include <gtest/gtest.h>

namespace {

const std::time_t kNow = 1700000000;

TEST(HttpCookieStorage, HostOnlyCookiesStayWithTheirHost) {
    HttpCookieStorage jar;
    // "a=1" has no Path, and the later checks show it is sent under /dir but not under /. "b=2" is
    // stored with path /.
    jar.setCookiesFromResponse({"a=1", "b=2; Path=/"}, "http://one.test:8080/dir/file", kNow);
    // The text lists a (path /dir) before b (path /), so the longer path comes first. The port is
    // not part of the match.
    EXPECT_EQ("a=1;b=2;", jar.cookieHeaderForUrl("http://one.test:8080/dir/other", kNow));
    EXPECT_EQ("b=2;", jar.cookieHeaderForUrl("http://one.test/", kNow));
    EXPECT_EQ("", jar.cookieHeaderForUrl("http://two.test:8080/dir/other", kNow));
    // A host-only cookie is not sent to a subdomain of the host that set it.
    EXPECT_EQ("", jar.cookieHeaderForUrl("http://sub.one.test/dir/x", kNow));
    EXPECT_EQ("", jar.cookieHeaderForUrl("http://127.0.0.1/dir/x", kNow));
}

TEST(HttpCookieStorage, DomainAttribute) {
    HttpCookieStorage jar;
    jar.setCookiesFromResponse(
        {"d=1; Domain=.example.test; Path=/", "evil=1; Domain=other.test; Path=/", "tld=1; Domain=test; Path=/"},
        "http://www.example.test/", kNow);
    // Only d is kept. The host is outside other.test, and the bare top-level domain "test" is
    // refused as well.
    EXPECT_EQ(1u, jar.count());
    EXPECT_EQ("d=1;", jar.cookieHeaderForUrl("http://cdn.example.test/x", kNow));
    EXPECT_EQ("d=1;", jar.cookieHeaderForUrl("http://example.test/x", kNow));
    // A domain matches only at a dot boundary: badexample.test does not end in ".example.test".
    EXPECT_EQ("", jar.cookieHeaderForUrl("http://badexample.test/x", kNow));
    EXPECT_EQ("", jar.cookieHeaderForUrl("http://other.test/x", kNow));
}

TEST(HttpCookieStorage, SecureCookiesNeverGoOverPlainHttp) {
    HttpCookieStorage jar;
    jar.setCookiesFromResponse({"s=1; Secure; Path=/", "p=2; Path=/"}, "https://h.test/", kNow);
    EXPECT_EQ("s=1;p=2;", jar.cookieHeaderForUrl("https://h.test/f", kNow));
    EXPECT_EQ("p=2;", jar.cookieHeaderForUrl("http://h.test/f", kNow));
    // A plain-HTTP response cannot set a Secure cookie.
    jar.setCookiesFromResponse({"t=1; Secure; Path=/"}, "http://h.test/", kNow);
    // The header is unchanged, so the Secure "t" cookie from the plain-HTTP response was never
    // stored.
    EXPECT_EQ("s=1;p=2;", jar.cookieHeaderForUrl("https://h.test/f", kNow));
}

TEST(HttpCookieStorage, PathsAndExpiry) {
    HttpCookieStorage jar;
    jar.setCookiesFromResponse({"root=1; Path=/", "deep=2; Path=/a/b", "old=3; Max-Age=10; Path=/",
                                "gone=4; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Path=/"},
                               "http://h.test/a/b/c", kNow);
    // Longest path first puts deep first. root and old share path / and come out in the order they
    // were set. "gone" expired in the past and never appears.
    EXPECT_EQ("deep=2;root=1;old=3;", jar.cookieHeaderForUrl("http://h.test/a/b/c", kNow));
    // Path /a/b does not match /a/bc because the prefix must end at a segment boundary.
    EXPECT_EQ("root=1;old=3;", jar.cookieHeaderForUrl("http://h.test/a/bc", kNow));
    // At kNow + 11 the Max-Age of 10 seconds has passed, so old is dropped.
    EXPECT_EQ("deep=2;root=1;", jar.cookieHeaderForUrl("http://h.test/a/b", kNow + 11));
    // Replacing and deleting by name.
    jar.setCookiesFromResponse({"root=9; Path=/", "deep=; Max-Age=0; Path=/a/b"}, "http://h.test/", kNow);
    // root=9 replaces root=1 and keeps its place before old. Max-Age=0 deletes deep.
    EXPECT_EQ("root=9;old=3;", jar.cookieHeaderForUrl("http://h.test/a/b/c", kNow));
}

TEST(HttpCookieStorage, MalformedValuesAreIgnored) {
    HttpCookieStorage jar;
    // These are an empty value, one with no "=", one with an empty name, and one with only
    // separators. Each is ignored.
    jar.setCookiesFromResponse({"", "novalue", "=x", ";;", "ok=1"}, "http://h.test/", kNow);
    EXPECT_EQ(1u, jar.count());
    jar.setCookiesFromResponse({"x=1"}, "not a url", kNow);
    EXPECT_EQ(1u, jar.count());
    // Only http and https URLs can match.
    EXPECT_EQ("", jar.cookieHeaderForUrl("ftp://h.test/", kNow));
}

}  // namespace
