// CryptEngine: the preference store's decryption and hashing. A stored
// value is the upper-case hexadecimal text of AES-256-CBC (default IV,
// PKCS #7 padding) of the plain value; the engine parses the text, decrypts
// it with its 32-byte key and gives the plain bytes. It also gives the
// SHA-256 and MD5 digests of texts for the key derivation.
//
// Thread safety: one thread at a time per engine.
#ifndef JRX_PREFS_CRYPTENGINE_H
#define JRX_PREFS_CRYPTENGINE_H

#include "prefs/Crypt.h"
#include "prefs/Hash.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <string>

class CryptEngine {
public:
    // Algorithms.
    static constexpr int kAlgorithmAes = 1;
    // Hash types of getHashStringForType.
    static constexpr int kHashSha256 = 1;
    static constexpr int kHashMd5 = 3;

    // Result codes of decrypt and getHashStringForType.
    static constexpr int kOk = 0;
    static constexpr int kNotInitialised = 1;  // also: the value or key was refused
    static constexpr int kNoKey = 2;
    static constexpr int kInvalidArguments = 3;
    static constexpr int kHashFailed = 4;
    static constexpr int kDecryptFailed = 5;
    static constexpr int kUnsupportedAlgorithm = 6;

    // An engine of algorithm `type` with `key` (a byte string, zero bytes
    // allowed), not yet initialised.
    CryptEngine(int type, const std::string& key);

    // algorithm := type (0 means AES); a non-empty key replaces the engine's
    // key; an engine left without a key gets the default key. False, logged,
    // when that key cannot be made.
    bool init(int type, const std::string& key);

    // out := the plain bytes of the hexadecimal text `in` (up to its first
    // zero byte). 0 ok; 3 empty input; 1 not initialised or the input or key
    // refused; 2 no key; 6 another algorithm (out := in); 5 the decryption
    // failed (a wrong key, almost always).
    int decrypt(const std::string& in, std::string& out);

    // out := the upper-case hexadecimal digest of `in` (type 1 SHA-256, 64
    // characters; type 3 MD5, 32 characters). 0 ok, also for an unknown type
    // (out untouched); 1 the text was refused (an empty one); 4 hashing
    // failed.
    int getHashStringForType(int type, const std::string& in, std::string& out);

private:
    int algorithm;
    std::string key;
    VazarOzaded::Crypt<CryptoPP::Rijndael> crypt;
    VazarOzaded::Hash<CryptoPP::SHA256> sha256;
    VazarOzaded::Hash<CryptoPP::Weak1::MD5> md5;
    bool initialised;
};

#endif
