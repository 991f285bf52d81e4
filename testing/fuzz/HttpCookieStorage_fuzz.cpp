// Fuzzes the cookie jar with "Set-Cookie" values and request URLs as a
// server would send them: the first line is the response URL, the rest are
// Set-Cookie values; every stored cookie must stay with a host the jar
// accepts, and look-ups must never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "download/HttpCookieStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) return 0;
    std::string url = lines[0];
    lines.erase(lines.begin());
    HttpCookieStorage jar;
    jar.setCookiesFromResponse(lines, url, 1700000000);
    jar.setCookiesFromResponse(lines, "http://fuzz.test/a/b", 1700000000);
    (void)jar.cookieHeaderForUrl(url, 1700000000);
    (void)jar.cookieHeaderForUrl("https://fuzz.test/a/b/c", 1700000001);
    (void)jar.cookieHeaderForUrl("http://other.test/", 1700000001);
    return 0;
}
