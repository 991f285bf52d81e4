/*
 * Computes MD5 digests for ValidatorBase through OpenSSL's one-shot EVP_Digest, both as binary and
 * as 32 lower-case hex characters. It also sets the algorithm name that writeValidationInfo writes
 * into the document.
 */
#include "core/validation/MD5Validator.h"

#include <openssl/evp.h>

const char* const MD5Validator::kAlgorithmName = "TYPE1";

MD5Validator::MD5Validator() : ValidatorBase(1) {
    algorithm = kAlgorithmName;
}

MD5Validator::~MD5Validator() = default;

bool MD5Validator::computeDigest(const unsigned char* bytes, uint32_t length, unsigned char* out, uint32_t* outLength) {
    if (!out || (!bytes && length > 0)) return false;
    // A null buffer of length 0 is digested through this byte, so EVP_Digest still gets a valid
    // pointer; a null buffer with a non-zero length was refused above.
    static const unsigned char kEmpty = 0;
    unsigned int size = 0;
    if (EVP_Digest(bytes ? bytes : &kEmpty, length, out, &size, EVP_md5(), nullptr) != 1) {
        return false;
    }
    if (outLength) *outLength = size;
    return true;
}

bool MD5Validator::computeHexDigest(const unsigned char* bytes, uint32_t length, std::string& out) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    uint32_t size = 0;
    if (!computeDigest(bytes, length, digest, &size)) return false;
    // 16 digest bytes need 32 hex digits plus the terminating zero, which hexEncode checks against
    // this capacity.
    char hex[33];
    if (!hexEncode(digest, size, hex, sizeof hex)) return false;
    out.assign(hex);
    return true;
}
