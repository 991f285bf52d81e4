// The preference store's built-in constants, read from the platform
// settings so that none is fixed in the program (the defaults are the
// values every reader and writer of an existing store used):
//
//   prefs.derivation_key    the 24-character key of the key derivation
//   prefs.iv_character      the character of the default IV
//   prefs.default_key_seed  the fixed seed of the default key (a positive
//                           32-bit number)
//
// Changing any of them makes values stored before unreadable.
//
// Thread safety: all functions may be called from any thread.
#ifndef JRX_PREFS_STORECONSTANTS_H
#define JRX_PREFS_STORECONSTANTS_H

#include <cstdint>
#include <string>

namespace VazarOzaded {
char defaultIvCharacter();
}

// The key of the key derivation, before its character pairs are swapped.
std::string storeDerivationKey();
// The seed of the default key; a setting that is not a positive 32-bit
// number gives the default.
int32_t storeDefaultKeySeed();

#endif
