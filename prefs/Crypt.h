// VazarOzaded::Crypt: a block cipher in CBC mode with PKCS #7 padding over
// byte strings, through Crypto++'s filters. The preference store uses it
// with AES (CryptoPP::Rijndael): to derive its keys (encryption) and to read
// stored values (decryption).
//
// Every operation uses the default IV: one fixed character repeated 16
// times (the "prefs.iv_character" setting). Results are upper-case
// hexadecimal text unless raw output is asked for; inputs are taken as they
// are unless raw input is switched off (then they are hexadecimal text).
// Any failure sets failed() and errorMessage(); while failed, setters store
// nothing and Encrypt/Decrypt only return the error text, until reset().
// No exception leaves an operation.
//
// Thread safety: one thread at a time per object.
#ifndef JRX_PREFS_CRYPT_H
#define JRX_PREFS_CRYPT_H

#include "prefs/HexText.h"
#include "prefs/StoreConstants.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/rijndael.h>

#include <cstdint>
#include <string>

namespace VazarOzaded {

template <class Cipher>
class Crypt {
public:
    static constexpr size_t kIvLength = 16;

    Crypt() { reset(); }

    // Clears every string and flag: raw output 0, raw input 1.
    void reset() {
        failed = false;
        key.clear();
        plain.clear();
        enc.clear();
        iv.clear();
        errorMsg.clear();
        encryptDone = false;
        rawOutput = 0;
        rawInput = 1;
    }

    void setPlainString(const std::string& text) {
        if (failed) return;
        if (text.empty()) return fail("No valid Plain String Length");
        plain = text;
    }

    // Keys of 8, 16, 24, 32... bytes pass here; the cipher decides later
    // which lengths it takes.
    void setKey(const std::string& bytes) {
        if (failed) return;
        if (bytes.empty() || bytes.size() % 8 != 0) return fail("No valid Key Length");
        key = bytes;
    }

    void setEncString(const std::string& text) {
        if (failed) return;
        if (text.empty()) return fail("No valid Encrypted String Length");
        enc = text;
    }

    void setRawOutput(int32_t value) { rawOutput = value; }
    void setRawInput(int32_t value) { rawInput = value; }
    bool isFailed() const { return failed; }
    const std::string& errorMessage() const { return errorMsg; }

    // The cipher text of the plain text (hexadecimal unless raw output), or
    // the error text when failed.
    std::string Encrypt() {
        if (failed) return errorMsg;
        if (key.empty() || plain.empty()) {
            fail("You need to set key and/or plain text");
            return errorMsg;
        }
        if (encryptDone) return enc;
        try {
            appendDefaultIv();
            encryptor.SetKeyWithIV(bytes(key), key.size(), bytes(iv), kIvLength);
            std::string out;
            CryptoPP::StringSource source(
                plain, true, new CryptoPP::StreamTransformationFilter(encryptor, new CryptoPP::StringSink(out)));
            enc = rawOutput ? out : bytesToHexUpper(out);
            encryptDone = true;
            return enc;
        } catch (const CryptoPP::Exception& e) {
            fail(e.what());
            return errorMsg;
        }
    }

    // The plain text of the cipher text (hexadecimal unless raw output), or
    // the error text when failed. A cipher text whose length is not a
    // multiple of the block, or whose padding is wrong, fails.
    std::string Decrypt() {
        if (failed) return errorMsg;
        if (key.empty() || enc.empty()) {
            fail("You need to set key and/or plain text");
            return errorMsg;
        }
        try {
            if (rawInput == 0) enc = hexToBytes(enc, enc.size() / 2);
            appendDefaultIv();
            decryptor.SetKeyWithIV(bytes(key), key.size(), bytes(iv), kIvLength);
            std::string out;
            CryptoPP::StringSource source(
                enc, true, new CryptoPP::StreamTransformationFilter(decryptor, new CryptoPP::StringSink(out)));
            plain = out;
            return rawOutput ? plain : bytesToHexUpper(plain);
        } catch (const CryptoPP::Exception& e) {
            fail(e.what());
            return errorMsg;
        }
    }

private:
    static const CryptoPP::byte* bytes(const std::string& s) {
        return reinterpret_cast<const CryptoPP::byte*>(s.data());
    }

    void fail(const std::string& message) {
        failed = true;
        errorMsg = message;
    }

    void appendDefaultIv() { iv.append(kIvLength, defaultIvCharacter()); }

    bool failed;
    std::string key;
    std::string plain;
    std::string enc;
    std::string iv;
    std::string errorMsg;
    typename CryptoPP::CBC_Mode<Cipher>::Encryption encryptor;
    typename CryptoPP::CBC_Mode<Cipher>::Decryption decryptor;
    bool encryptDone;
    int32_t rawOutput;
    int32_t rawInput;
};

}  // namespace VazarOzaded

#endif
