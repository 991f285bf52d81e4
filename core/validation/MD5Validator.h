// MD5Validator: the segment validator whose digest is MD5 (algorithm name
// "TYPE1"). Also used on its own for a hex MD5 digest of a buffer.
//
// Thread safety: as ValidatorBase; computeDigest() and computeHexDigest()
// keep no state and are safe for concurrent use.
#ifndef JRX_CORE_VALIDATION_MD5VALIDATOR_H
#define JRX_CORE_VALIDATION_MD5VALIDATOR_H

#include "core/validation/ValidatorBase.h"

class MD5Validator : public ValidatorBase {
public:
    static const char* const kAlgorithmName;  // "TYPE1"

    MD5Validator();
    ~MD5Validator() override;

    // The 32 lower-case hex characters of the MD5 digest of the bytes.
    bool computeHexDigest(const unsigned char* bytes, uint32_t length, std::string& out) override;
    // The 16-byte MD5 digest; `outLength` receives 16.
    bool computeDigest(const unsigned char* bytes, uint32_t length, unsigned char* out, uint32_t* outLength) override;
};

#endif
