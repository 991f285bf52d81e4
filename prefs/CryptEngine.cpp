/*
 * Decrypts stored values with AES through the engine's crypt member and hashes strings with its
 * SHA-256 or MD5 members, logging each failure under "CryptEngine" and returning an integer code.
 * decrypt returns kNotInitialised until init has succeeded.
 */
#include "prefs/CryptEngine.h"

#include "prefs/KeyDerivation.h"
#include "prefs/util/Logger.h"

namespace {

const char* const kComponent = "CryptEngine";

// Runs reset, setPlain, addStr and Encrypt, checking isFailed after each; setup faults give
// kNotInitialised, a digest fault kHashFailed, and out is written only on kOk.
template <class H>
int hashWith(VazarOzaded::Hash<H>& hash, const std::string& in, std::string& out) {
    Logger* log = Logger::getInstance();
    hash.reset();
    hash.setPlain(in);
    if (hash.isFailed()) {
        log->logWarn(kComponent, "While hashing ...failed to set plain string  error: %s", hash.errorMessage().c_str());
        return CryptEngine::kNotInitialised;
    }
    hash.addStr(in);
    if (hash.isFailed()) {
        log->logWarn(kComponent, "While hashing ...failed to update string  error: %s", hash.errorMessage().c_str());
        return CryptEngine::kNotInitialised;
    }
    const std::string digest = hash.Encrypt();
    if (hash.isFailed()) {
        log->logWarn(kComponent, "Failed to hash data  error: %s", hash.errorMessage().c_str());
        return CryptEngine::kHashFailed;
    }
    out = digest;
    return CryptEngine::kOk;
}

}  // namespace

CryptEngine::CryptEngine(int type, const std::string& key) : algorithm(type), key(key), initialised(false) {}

bool CryptEngine::init(int type, const std::string& newKey) {
    // Type 0 selects AES; a non-empty newKey replaces the key, otherwise the constructor's is
    // kept, and generateDefaultKey runs only when none exists.
    algorithm = type == 0 ? kAlgorithmAes : type;
    if (!newKey.empty()) key = newKey;
    if (key.empty() && !generateDefaultKey(*this, key)) {
        Logger::getInstance()->logWarn(kComponent, "Failed in key generation");
        return false;
    }
    initialised = true;
    return true;
}

int CryptEngine::decrypt(const std::string& in, std::string& out) {
    Logger* log = Logger::getInstance();
    if (in.empty()) {
        log->logWarn(kComponent, "invalid arguments to cryptEngine decrypt");
        return kInvalidArguments;
    }
    if (!initialised) {
        log->logWarn(kComponent, "CryptEngine is not initialized...");
        return kNotInitialised;
    }
    if (key.empty()) {
        log->logWarn(kComponent, "key should be set before proceeding for decryption...");
        return kNoKey;
    }
    if (algorithm != kAlgorithmAes) {
        // Other algorithms copy the input unchanged into out yet return kUnsupportedAlgorithm.
        out = in;
        return kUnsupportedAlgorithm;
    }
    // reset clears any earlier failure and the IV that Decrypt appends to, so each call uses a
    // 16-byte IV; raw input 0 reads hexadecimal, and raw output 1 returns plain bytes.
    crypt.reset();
    crypt.setRawOutput(1);
    crypt.setRawInput(0);
    // Built through c_str, so bytes from the first NUL on are dropped.
    crypt.setEncString(std::string(in.c_str()));
    if (crypt.isFailed()) {
        log->logWarn(kComponent, "While decrypting ...failed to set encrypt key  error: %s",
                     crypt.errorMessage().c_str());
        return kNotInitialised;
    }
    crypt.setKey(key);
    if (crypt.isFailed()) {
        log->logWarn(kComponent, "While decrypting ...failed to set key  error: %s", crypt.errorMessage().c_str());
        return kNotInitialised;
    }
    const std::string plain = crypt.Decrypt();
    if (crypt.isFailed()) {
        log->logWarn(kComponent, "Failed in error: %s", crypt.errorMessage().c_str());
        return kDecryptFailed;
    }
    out = plain;
    return kOk;
}

int CryptEngine::getHashStringForType(int type, const std::string& in, std::string& out) {
    Logger* log = Logger::getInstance();
    // Empty input is only logged and still hashed.
    if (in.empty()) log->logWarn(kComponent, "Invalid arguments to getHashStringForType");
    if (type == kHashSha256) return hashWith(sha256, in, out);
    if (type == kHashMd5) return hashWith(md5, in, out);
    log->logWarn(kComponent, " Unsupported Hash type to getHashStringForType");
    // An unknown type returns kOk with out unchanged.
    return kOk;
}
