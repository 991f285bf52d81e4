/*
 * Checks utilGunzipData against streams made here with zlib. Good bodies must come back byte for
 * byte. Damaged or cut streams must be refused, with the output left as it was and the over-limit
 * flag false. A small stream that inflates past the caller's limit must be refused with that flag
 * set. The gzip helper compresses a whole string in one deflate call.
 */
#include "util/Gunzip.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

std::string gzip(const std::string& data) {
    z_stream s{};
    // Window bits 31 are 15 plus 16, which asks zlib for a gzip header and trailer rather than a
    // bare zlib stream.
    EXPECT_EQ(Z_OK, deflateInit2(&s, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY));
    // deflateBound plus 64 spare bytes lets one Z_FINISH call end the stream; had the buffer been
    // too small, deflate would not return Z_STREAM_END and the expectation would fail.
    std::string out(deflateBound(&s, data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

TEST(GunzipTest, InflatesGoodBodies) {
    struct Case {
        const char* name;
        std::string plain;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"zero bytes kept", std::string("a\0b\0\0c", 6)},
        {"highly compressible", std::string(3 * 1024 * 1024, 'x')},
        {"xml", "<?xml version=\"1.0\"?><applications><application/></applications>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty, so a success must replace the output rather than append to it.
        std::string out = "previous";
        ASSERT_TRUE(utilGunzipData(gzip(c.plain), out));
        EXPECT_EQ(c.plain, out);
    }
    std::string out = "previous";
    // Empty input counts as success and yields an empty output.
    EXPECT_TRUE(utilGunzipData("", out));
    EXPECT_EQ("", out);
}

TEST(GunzipTest, RefusesGarbageAndTruncatedInput) {
    const std::string good = gzip(std::string(100000, 'y') + "tail");
    const std::string cases[] = {
        "this is not gzip at all",
        std::string("\x1f\x8b", 2),       // a header that stops at once
        good.substr(0, good.size() / 2),  // cut in the middle of the data
        good.substr(0, good.size() - 4),  // trailer cut short
        good.substr(0, 10) + "garbage garbage garbage",
    };
    for (const std::string& input : cases) {
        std::string out = "untouched";
        bool overLimit = true;
        EXPECT_FALSE(utilGunzipData(input, out, kGunzipDefaultLimit, &overLimit)) << input.size();
        EXPECT_FALSE(overLimit) << "damaged, not too large: " << input.size();
        EXPECT_EQ("untouched", out);
    }
    // A damaged checksum is caught too.
    std::string damaged = good;
    // A gzip stream ends with a four-byte CRC-32 and a four-byte length. Size minus 6 lands inside
    // the CRC, so the data still inflates but fails its check.
    damaged[damaged.size() - 6] ^= 0x55;
    std::string out = "untouched";
    EXPECT_FALSE(utilGunzipData(damaged, out));
    EXPECT_EQ("untouched", out);
}

TEST(GunzipTest, StopsABodyThatInflatesPastTheLimit) {
    const std::string plain(4 * 1024 * 1024, '\0');
    const std::string bomb = gzip(plain);
    ASSERT_LT(bomb.size(), 8192u);  // a small input...
    std::string out = "untouched";
    EXPECT_FALSE(utilGunzipData(bomb, out, 1024 * 1024));  // ...refused past the cap
    EXPECT_EQ("untouched", out);
    EXPECT_TRUE(utilGunzipData(bomb, out, plain.size()));  // exactly at the cap is fine
    EXPECT_EQ(plain.size(), out.size());
    EXPECT_FALSE(utilGunzipData(bomb, out, plain.size() - 1));

    // Why a body was refused: past the limit (also when it is cut short
    // after that), or not a whole stream.
    struct Case {
        const char* name;
        std::string input;
        size_t limit;
        bool ok, overLimit;
    } cases[] = {
        {"atTheLimit", bomb, plain.size(), true, false},
        {"oneByteOver", bomb, plain.size() - 1, false, true},
        {"cutPastTheLimit", bomb.substr(0, bomb.size() / 2), 1024, false, true},
        {"cutWithinTheLimit", bomb.substr(0, bomb.size() / 2), plain.size(), false, false},
    };
    for (const Case& c : cases) {
        std::string got;
        // Starts as the opposite of the expected value, so the check passes only if the call
        // writes the flag.
        bool overLimit = !c.overLimit;
        EXPECT_EQ(utilGunzipData(c.input, got, c.limit, &overLimit), c.ok) << c.name;
        EXPECT_EQ(overLimit, c.overLimit) << c.name;
    }
}

}  // namespace
