// VazarOzaded::Hash: a Crypto++ hash over text, giving its digest as
// upper-case hexadecimal text (or raw bytes). The preference store uses it
// with SHA-256 and MD5. Failures set isFailed() and errorMessage() until
// reset(); no exception leaves an operation.
//
// Thread safety: one thread at a time per object.
#ifndef JRX_PREFS_HASH_H
#define JRX_PREFS_HASH_H

#include "prefs/HexText.h"

#include <cryptopp/cryptlib.h>

#include <cstdint>
#include <string>

namespace VazarOzaded {

template <class HashFunction>
class Hash {
public:
    Hash() { reset(); }

    // Back to a new object's state: nothing taken in, raw output 0, raw
    // input 1.
    void reset() {
        failed = false;
        done = false;
        plain.clear();
        digest.clear();
        errorMsg.clear();
        rawOutput = 0;
        rawInput = 1;
        hash.Restart();
    }

    // Stores the text without hashing it; an empty text, or a failure
    // before, fails.
    void setPlain(const std::string& text) {
        plain = text;
        if (text.empty() || failed) fail("Error during plain text assign");
    }

    // Feeds the text to the hash (unless failed).
    void addStr(const std::string& text) {
        if (failed) return;
        plain += text;
        if (!text.empty()) hash.Update(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    }

    // The digest of everything fed (hexadecimal unless raw output).
    std::string Encrypt() {
        if (done) return digest;
        if (plain.empty()) {
            fail("You need to set plain text");
            return errorMsg;
        }
        if (failed) return std::string();
        try {
            std::string out(hash.DigestSize(), '\0');
            hash.Final(reinterpret_cast<CryptoPP::byte*>(&out[0]));
            digest = rawOutput ? out : bytesToHexUpper(out);
            if (digest.empty()) {
                failed = true;
            } else {
                done = true;
            }
            return digest;
        } catch (const CryptoPP::Exception& e) {
            fail(e.what());
            return "Bad Hash encrypt";
        }
    }

    void setRawOutput(int32_t value) { rawOutput = value; }
    bool isFailed() const { return failed; }
    const std::string& errorMessage() const { return errorMsg; }

private:
    void fail(const std::string& message) {
        failed = true;
        errorMsg = message;
    }

    bool failed;
    std::string plain;
    std::string digest;
    std::string errorMsg;
    bool done;
    int32_t rawOutput;
    int32_t rawInput;
    HashFunction hash;
};

}  // namespace VazarOzaded

#endif
