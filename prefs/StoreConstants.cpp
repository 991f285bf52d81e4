/*
 * Reads the store's three constants from platform::Settings. Each one falls back to its built-in
 * default when the setting is absent, or, for the IV character and the seed, out of range.
 */
#include "prefs/StoreConstants.h"

#include "platform/Settings.h"

namespace {

const char* const kDerivationKeyKey = "prefs.derivation_key";
const char* const kDefaultDerivationKey = "MorrowKestrelLanternWays";
const char* const kIvCharacterKey = "prefs.iv_character";
const char kDefaultIvCharacter = 'Q';
const char* const kDefaultKeySeedKey = "prefs.default_key_seed";
const int32_t kDefaultKeySeed = 1418675309;

}  // namespace

namespace VazarOzaded {

char defaultIvCharacter() {
    const std::string value =
        platform::Settings::instance().getString(kIvCharacterKey, std::string(1, kDefaultIvCharacter));
    // A setting that is not exactly one character long, such as a two-character one, gives the
    // built-in character.
    return value.size() == 1 ? value[0] : kDefaultIvCharacter;
}

}  // namespace VazarOzaded

std::string storeDerivationKey() {
    // Taken as stored: no length or content check is made here.
    return platform::Settings::instance().getString(kDerivationKeyKey, kDefaultDerivationKey);
}

int32_t storeDefaultKeySeed() {
    const int64_t value = platform::Settings::instance().getInt(kDefaultKeySeedKey, kDefaultKeySeed);
    // getInt yields 64 bits, so zero, negatives and values above INT32_MAX, such as 3000000000,
    // fall back to the default before the narrowing cast.
    return value > 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : kDefaultKeySeed;
}
