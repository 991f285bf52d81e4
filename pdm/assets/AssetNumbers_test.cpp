/*
 * Checks both parsers against tables of text, expected success and expected value. Each case
 * starts from 99 so that a refusal is shown to leave the output unchanged. The cases cover values
 * at, just above and far above each field's ceiling, signs, leading spaces, leading zeros and
 * trailing text.
 */
#include "pdm/assets/AssetNumbers.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvo::PackageDownloadManager;

TEST(AssetNumbersTest, SequenceNumbersReadLikeAtoiButNeverWrap) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"1", true, 1},
        {"12abc", true, 12},
        {"  7", true, 7},
        {"+5", true, 5},
        {"007", true, 7},
        {"abc", true, 0},
        {"-", true, 0},
        {"", true, 0},
        {"-0", true, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"4294967297", false, 0},
        {"99999999999999999999999", false, 0},
        {"-1", false, 0},
        {"-4294967295", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 99;
        EXPECT_EQ(c.ok, parseSequenceNumber(c.text, value)) << c.text;
        // On refusal the expectation is the 99 the value started with, so the table's 0 for
        // refused cases is never compared.
        EXPECT_EQ(c.ok ? c.value : 99u, value) << c.text;
    }
}

// "4294967296" is accepted here although it overflows a sequence number, which shows that sizes
// keep all 63 bits.
TEST(AssetNumbersTest, SizesKeepSixtyFourBitsAndRefuseOverflowAndNegatives) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"1", true, 1},
        {"5000000000", true, 5000000000LL},
        {"4294967296", true, 4294967296LL},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"12 bytes", true, 12},
        {"x12", true, 0},
    };
    for (const Case& c : cases) {
        int64_t value = 99;
        EXPECT_EQ(c.ok, parseAssetSize(c.text, value)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 99, value) << c.text;
    }
}

}  // namespace
