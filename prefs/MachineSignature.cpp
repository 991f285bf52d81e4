/*
 * Builds the 32-character machine signature from the primary Ethernet address and the serial
 * number, both read through platform::MachineIdentity. GenerateMachineSignature turns each into
 * text with getPrimaryMacAddressText and getPlatformSerialNumberText, and puts kEmptyValue in
 * place of a part that is missing. It runs each text through signatureDigestBase64 (the signature
 * digest, then encodeBase64) and keeps 14 characters of each behind a "5000" prefix. Only when
 * both parts are missing does it fall back to fillRandomMachineSignature, seeded from the clock.
 * No state is kept between calls.
 */
#include "prefs/MachineSignature.h"

#include "prefs/SignatureMd5.h"
#include "prefs/util/NativeUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* const kEmptyValue = "EmptyValue";

}  // namespace

bool readInterfaceMacAddress(const std::vector<platform::MachineIdentity::HardwareAddress>& interfaces,
                             uint8_t mac[6]) {
    // Zeroing first leaves mac all zeros for an empty list, so no uninitialised bytes are ever
    // left behind.
    std::memset(mac, 0, 6);
    bool found = false;
    // Every interface overwrites the one before: the last one counts.
    for (const platform::MachineIdentity::HardwareAddress& address : interfaces) {
        std::memcpy(mac, address.data(), 6);
        found = true;
    }
    return found;
}

bool getPrimaryMacAddressText(char out[13]) {
    std::vector<platform::MachineIdentity::HardwareAddress> interfaces;
    if (!platform::MachineIdentity::instance().primaryEthernetAddresses(interfaces)) return false;
    uint8_t mac[6];
    if (!readInterfaceMacAddress(interfaces, mac)) return false;
    // The 13 bytes hold 12 hexadecimal digits plus the NUL that snprintf always writes;
    // 0a:1b:2c:3d:4e:5f gives "0a1b2c3d4e5f".
    std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return true;
}

bool getPlatformSerialNumberText(char out[24]) {
    std::memset(out, 0, 24);
    std::string serial;
    if (!platform::MachineIdentity::instance().serialNumber(serial)) return false;
    size_t begin = 0;
    size_t end = serial.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(serial[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(serial[end - 1]))) --end;
    // A serial of only white space trims to empty and fails here. 23 characters is the most that
    // leaves room for the NUL in out[24], so a 24-character serial is refused, not cut short.
    if (end == begin || end - begin > 23) return false;
    // Serial numbers are plain ASCII, which the single-byte encoding keeps as
    // it is; anything else cannot be converted.
    for (size_t i = begin; i < end; ++i)
        if (static_cast<unsigned char>(serial[i]) >= 0x80 || serial[i] == '\0') return false;
    std::memcpy(out, serial.data() + begin, end - begin);
    return true;
}

char signatureDigitChar(unsigned n) {
    if (n < 10) return static_cast<char>('0' + n);
    if (n < 16) return static_cast<char>('A' + (n - 10));
    return 'U';
}

int encodeBase64(const uint8_t* data, unsigned length, std::string& out) {
    out.clear();
    if (data == nullptr || length == 0) return -1;
    utilAppendBase64(data, length, out);
    return static_cast<int>(out.size());
}

void signatureDigestBase64(const uint8_t* data, unsigned length, std::string& out) {
    out.clear();
    SignatureMd5Context context;
    signatureMd5Init(&context);
    signatureMd5Update(&context, data, length);
    uint8_t digest[16];
    signatureMd5Final(&context, digest);
    // A 16-byte digest always encodes to 24 Base64 characters ending in "==", so the 14 that
    // GenerateMachineSignature takes never include padding.
    encodeBase64(digest, sizeof digest, out);
}

void fillRandomMachineSignature(char out[33]) {
    out[0] = 'F';
    out[1] = out[2] = out[3] = '0';
    // The seed is the current second, so two processes that start in the same second draw the same
    // digits.
    unsigned int seed = static_cast<unsigned int>(std::time(nullptr));
    long r = 0;
    for (int i = 4; i < 32; ++i) {
        while (r <= 0) r = rand_r(&seed);
        out[i] = static_cast<char>('0' + r % 10);
        r /= 10;
    }
    out[32] = '\0';
}

bool GenerateMachineSignature(char out[33]) {
    std::memset(out, 0, 33);
    char address[13] = {0};
    const bool haveAddress = getPrimaryMacAddressText(address);
    // "EmptyValue" is 10 characters, so it fits both the 13-byte address buffer and the 24-byte
    // serial buffer.
    if (!haveAddress) std::snprintf(address, sizeof address, "%s", kEmptyValue);
    char serial[24] = {0};
    if (!getPlatformSerialNumberText(serial)) {
        std::snprintf(serial, sizeof serial, "%s", kEmptyValue);
        // A missing serial alone still gives a repeatable signature; only both parts missing
        // switch to the random one.
        if (!haveAddress) {
            fillRandomMachineSignature(out);
            return true;
        }
    }
    out[0] = signatureDigitChar(5);
    out[1] = out[2] = out[3] = '0';
    std::string part;
    signatureDigestBase64(reinterpret_cast<const uint8_t*>(address), static_cast<unsigned>(std::strlen(address)), part);
    // Characters 4 to 17 take the first 14 Base64 characters of the address digest; characters 18
    // to 31 below take those of the serial digest.
    std::memcpy(out + 4, part.data(), 14);
    signatureDigestBase64(reinterpret_cast<const uint8_t*>(serial), static_cast<unsigned>(std::strlen(serial)), part);
    std::memcpy(out + 18, part.data(), 14);
    out[32] = '\0';
    return true;
}
