// The signature digest against vectors computed once with an independent
// implementation of the same variant (Python: RFC 1321's steps with the
// message words and the state read and written big-endian). 55 bytes still
// fit one block with the length; 56 need a second.
#include "prefs/SignatureMd5.h"

#include "prefs/HexText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string digestOf(const std::string& text, size_t piece = 0) {
    SignatureMd5Context context;
    signatureMd5Init(&context);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    if (piece == 0) {
        signatureMd5Update(&context, data, text.size());
    } else {
        for (size_t at = 0; at < text.size(); at += piece)
            signatureMd5Update(&context, data + at, std::min(piece, text.size() - at));
    }
    uint8_t digest[16];
    signatureMd5Final(&context, digest);
    std::string hex = bytesToHexUpper(digest, 16);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

TEST(SignatureMd5Test, Vectors) {
    const std::string t55 = "The quick brown fox jumps over the lazy dog, 55 bytes..";
    ASSERT_EQ(55u, t55.size());
    const struct {
        std::string text;
        const char* digest;
    } vectors[] = {
        {"", "227b7f48d21283f63bc9bbc15b44ea1a"},
        {"abc", "142d0f234a271aa946ed858ff3a7af3e"},  // standard MD5: 900150983cd24fb0d6963f7d28e17f72
        {t55, "82107a850a87d3b3b4f1f32f5ea839b3"},
        {t55 + "!", "bc07991e9e1f03ac04db312f68964f01"},
        {std::string(64, 'x'), "82fce4e29609cb066660403cf409c00f"},
        {std::string(120, 'y'), "7054ffc0499084a448e9014c6c9025b4"},
        {"0a1b2c3d4e5f", "abcf1402018f6f409aa6b03e86766dd6"},
        {"EmptyValue", "dda0817205f8cfb6d0b4c231239453e4"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(v.digest, digestOf(v.text)) << v.text.size() << " bytes";
        // Taken in by pieces, the same.
        EXPECT_EQ(v.digest, digestOf(v.text, 7)) << v.text.size() << " bytes";
        EXPECT_EQ(v.digest, digestOf(v.text, 1)) << v.text.size() << " bytes";
    }
}

}  // namespace
