// The preference store's keys. They are never stored: each is derived from
// a seed and the logon user's name, so that a store copied to another
// machine or read by another user cannot be decrypted:
//
//   key1         seed: the machine's serial number
//   key2         seed: the machine signature (MachineSignature.h)
//   default key  seed: a fixed number (StoreConstants.h), the same on every
//                machine
//
// Derivation: the seed and the user name are interleaved by halves and their
// character pairs swapped; that text is encrypted with AES-192-CBC under the
// pair-swapped derivation key and written as hexadecimal text; the SHA-256
// of that text (64 hexadecimal characters) is folded to 32 bytes (byte i :=
// d[i] XOR d[32 + i]) and its pairs swapped. Every byte of a key lies in 0 to
// 127 and zero bytes occur, so keys are byte strings with their length.
// Each step and constant is part of the stored data's format.
//
// Thread safety: the serial-number cache is the caller's to guard (the
// store's interface fills it under its key-cache mutex); the rest may be
// called from any thread with its own engine.
#ifndef JRX_PREFS_KEYDERIVATION_H
#define JRX_PREFS_KEYDERIVATION_H

#include <string>
#include <vector>

class CryptEngine;

// The process-wide machine serial-number cache; its last entry is the serial
// number used.
std::vector<std::string>& machineSerialNumberCache();

// key := the 32-byte key of `seed` for the logon user. False, key untouched
// and logged, when the user name, the encryption or the digest fails.
bool deriveKeyFromSeed(CryptEngine& engine, const std::string& seed, std::string& key);
// The three keys (see above); false, key untouched and logged, on failure.
bool generateKey1(CryptEngine& engine, std::string& key);
bool generateKey2(CryptEngine& engine, std::string& key);
bool generateDefaultKey(CryptEngine& engine, std::string& key);
// True when the serial cache holds an entry (filled now when empty).
bool getMachineSerialNumbers();

// Exchanges the characters 0 and 1, 2 and 3, ...; an odd last one stays.
bool swapCharacterPairs(std::string& text);
// Appends the first half of a, the first half of b, the rest of a and the
// rest of b (halves rounded down).
bool interleaveHalves(const std::string& a, const std::string& b, std::string& out);

#endif
