// The machine signature: a 32-character text that stands for this machine,
// made from the hardware address of its primary Ethernet interface and its
// serial number through the signature digest (SignatureMd5.h) and Base64.
// One of the preference store's keys is derived from it, so every character
// of it is part of the stored data's format:
//
//   1      "5" ("F" in the random fallback)
//   2-4    "000"
//   5-18   the first 14 Base64 characters of the digest of the address text
//   19-32  the first 14 Base64 characters of the digest of the serial text
//
// The address text is the 6 bytes as 12 lower-case hexadecimal digits, the
// serial text the serial number trimmed of white space (at most 23
// characters); either is "EmptyValue" when missing. Only when both are
// missing is the signature random (digits), and so new in every process.
//
// Thread safety: all functions may be called from any thread.
#ifndef JRX_PREFS_MACHINESIGNATURE_H
#define JRX_PREFS_MACHINESIGNATURE_H

#include "platform/MachineIdentity.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// out[0..31] := the signature, out[32] := NUL. Always true.
bool GenerateMachineSignature(char out[33]);

// out := the primary interface's address as 12 lower-case hexadecimal digits
// and a NUL. False when no address can be read.
bool getPrimaryMacAddressText(char out[13]);

// mac := the address of the last interface in `interfaces` (zeros first).
// True when there was one.
bool readInterfaceMacAddress(const std::vector<platform::MachineIdentity::HardwareAddress>& interfaces, uint8_t mac[6]);

// out := the machine's serial number trimmed of white space, NUL-padded to
// 24 bytes. False when there is none, it is empty, or it does not fit in 23
// characters of the platform's single-byte encoding.
bool getPlatformSerialNumberText(char out[24]);

// "0"-"9" for 0 to 9, "A"-"F" for 10 to 15, "U" otherwise.
char signatureDigitChar(unsigned n);

// out := the Base64 text (24 characters) of the 16-byte signature digest of
// `length` bytes at `data`.
void signatureDigestBase64(const uint8_t* data, unsigned length, std::string& out);

// The fallback signature: "F000" and 28 random decimal digits, NUL.
void fillRandomMachineSignature(char out[33]);

// out := the Base64 text of `length` bytes; its length, or -1 (out emptied)
// for null data or a length of 0.
int encodeBase64(const uint8_t* data, unsigned length, std::string& out);

#endif
