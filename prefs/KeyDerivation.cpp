/*
 * Derives keys from a seed (the last machine serial number, the machine signature, or the store's
 * default seed) and the logon user name. The seed's and the user's halves are interleaved,
 * character pairs are swapped, and the result is AES-encrypted with the pair-swapped store
 * derivation key. The engine's SHA-256 digest of that hex text is then folded by XOR to 32
 * characters and swapped again. Serial numbers are cached for the whole process.
 */
#include "prefs/KeyDerivation.h"

#include "prefs/Crypt.h"
#include "prefs/CryptEngine.h"
#include "prefs/MachineSignature.h"
#include "prefs/PlatformIdentity.h"
#include "prefs/StoreConstants.h"
#include "prefs/util/Logger.h"
#include "prefs/util/NativeUtils.h"

#include <cstring>

namespace {

const char* const kOpm = "OPM";
const char* const kCryptEngine = "CryptEngine";
const size_t kKeyLength = 32;

}  // namespace

std::vector<std::string>& machineSerialNumberCache() {
    // The cache is allocated once and never freed, so it stays usable even while other statics are
    // being destroyed.
    static std::vector<std::string>* cache = new std::vector<std::string>();
    return *cache;
}

bool swapCharacterPairs(std::string& text) {
    // With an odd length the last character stays in place: "abcde" becomes "badce".
    for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
    return true;
}

bool interleaveHalves(const std::string& a, const std::string& b, std::string& out) {
    // a = "1234", b = "ab" gives "12" + "a" + "34" + "b" = "12a34b".
    const size_t ha = a.size() / 2;
    const size_t hb = b.size() / 2;
    out.append(a, 0, ha);
    out.append(b, 0, hb);
    out.append(a, ha, std::string::npos);
    out.append(b, hb, std::string::npos);
    return true;
}

bool deriveKeyFromSeed(CryptEngine& engine, const std::string& seed, std::string& key) {
    Logger* log = Logger::getInstance();
    std::string user;
    if (!getLogonUserName(user)) {
        log->logWarn(kOpm, " Failed in getting user name while generating key");
        return false;
    }
    std::string mixed;
    interleaveHalves(seed, user, mixed);
    // Cuts the text at its first zero byte, which a seed or user name might contain.
    mixed = mixed.c_str();
    swapCharacterPairs(mixed);

    VazarOzaded::Crypt<CryptoPP::Rijndael> crypt;
    crypt.reset();
    crypt.setPlainString(mixed);
    if (crypt.isFailed()) {
        log->logWarn(kCryptEngine, "While encrypting ...failed to set plain string  error: %s",
                     crypt.errorMessage().c_str());
        return false;
    }
    std::string derivationKey = storeDerivationKey();
    swapCharacterPairs(derivationKey);
    crypt.setKey(derivationKey);
    if (crypt.isFailed()) {
        log->logWarn(kCryptEngine, "While encrypting ...failed to set key  error: %s", crypt.errorMessage().c_str());
        return false;
    }
    // Encrypt's default output is upper-case hex text, and that text is what gets hashed.
    const std::string cipherText = crypt.Encrypt();
    if (crypt.isFailed()) {
        log->logWarn(kCryptEngine, "Failed to encrypt data  error: %s", crypt.errorMessage().c_str());
        return false;
    }

    // The digest of the hexadecimal text itself, not of the bytes it denotes.
    std::string digest;
    if (engine.getHashStringForType(CryptEngine::kHashSha256, cipherText, digest) != CryptEngine::kOk ||
        digest.size() < kKeyLength) {
        log->logWarn(kCryptEngine, "Failed to hash data while generating key");
        return false;
    }
    // The SHA-256 text has 64 characters, so only block 1 runs, XORing characters 32 to 63 onto 0
    // to 31. For example, "A" (0x41) XOR "1" (0x31) gives 0x70, so the key is raw bytes, not hex
    // text.
    std::string folded = digest.substr(0, kKeyLength);
    for (size_t block = 1; block * kKeyLength < digest.size(); ++block)
        for (size_t i = 0; i < kKeyLength && block * kKeyLength + i < digest.size(); ++i)
            folded[i] = static_cast<char>(folded[i] ^ digest[block * kKeyLength + i]);
    swapCharacterPairs(folded);
    key = folded;
    return true;
}

bool getMachineSerialNumbers() {
    std::vector<std::string>& cache = machineSerialNumberCache();
    // Only a cache that is still empty is filled, so the platform is queried at most once after a
    // success.
    if (!cache.empty()) return true;
    if (getPlatformSerialNumber(cache)) return true;
    Logger::getInstance()->logWarn(kOpm, "Failed in key1 generation");
    return false;
}

bool generateKey1(CryptEngine& engine, std::string& key) {
    std::vector<std::string>& cache = machineSerialNumberCache();
    if (cache.empty() && !getPlatformSerialNumber(cache)) {
        Logger::getInstance()->logWarn(kOpm, "Failed in key1 generation");
        return false;
    }
    // Of all the serial numbers found, only the last one seeds the key.
    return deriveKeyFromSeed(engine, cache.back(), key);
}

bool generateKey2(CryptEngine& engine, std::string& key) {
    // This holds 32 characters plus a terminator; strnlen stops at 32 even if no terminator was
    // written.
    char signature[33];
    if (!GenerateMachineSignature(signature)) {
        Logger::getInstance()->logWarn(kOpm, "Failed in getting GenerateMachineSignature");
        return false;
    }
    const std::string text(signature, strnlen(signature, 32));
    std::string seed;
    if (!utilCopyNativeString(text, seed)) {
        Logger::getInstance()->logWarn(kOpm, "Unable to convert request code string to NativeString!");
        return false;
    }
    return deriveKeyFromSeed(engine, seed, key);
}

bool generateDefaultKey(CryptEngine& engine, std::string& key) {
    std::string seed;
    // The default seed is a number, so its text form is what gets mixed with the user name.
    utilIntToNativeString(storeDefaultKeySeed(), seed);
    return deriveKeyFromSeed(engine, seed, key);
}
