// Upper-case hexadecimal text of byte strings, the form in which the
// preference store writes encrypted values and digests.
//
// Thread safety: all functions may be called from any thread.
#ifndef JRX_PREFS_HEXTEXT_H
#define JRX_PREFS_HEXTEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// 2 x count characters "0"-"9", "A"-"F", high digit first.
std::string bytesToHexUpper(const uint8_t* bytes, size_t count);
std::string bytesToHexUpper(const std::string& bytes);

// The byte of at most two characters at `text` (`available` of them): each
// digit "0"-"9" or "A"-"F" shifts the value left by four bits and adds
// itself; any other character (lower-case letters included) ends the pair,
// keeping the value built so far.
uint8_t hexPairToByte(const char* text, size_t available);

// `pairs` bytes, byte i from characters 2i and 2i + 1 of `text`.
std::string hexToBytes(const std::string& text, size_t pairs);

#endif
