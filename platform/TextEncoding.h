// TextEncoding: conversion between 8-bit text and UTF-16 units in the host's
// byte order, on iconv.
//
// Two 8-bit encodings are offered: UTF-8, and the system's 8-bit encoding,
// which here is Mac OS Roman, the encoding the installer's text files were
// written in on the platform it comes from (so the same files give the same
// texts here).
//
// Thread safety: no shared state; safe for concurrent use.
#ifndef JRX_PLATFORM_TEXTENCODING_H
#define JRX_PLATFORM_TEXTENCODING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class TextEncoding {
public:
    enum Encoding { kSystem8Bit, kUtf8 };

    // Decodes `count` bytes into `units` (replacing its contents). False, with
    // `units` empty, when the bytes are not valid text in the encoding (an
    // incomplete sequence at the end included) or the converter is missing.
    static bool decode(const char* bytes, size_t count, Encoding encoding, std::vector<uint16_t>& units);

    // Encodes `count` units. Every character that the encoding cannot hold,
    // and every unpaired surrogate, becomes one '?' byte. Never fails; a
    // missing converter gives one '?' per unit.
    static std::string encode(const uint16_t* units, size_t count, Encoding encoding);

private:
    TextEncoding() = delete;
};

}  // namespace platform

#endif
