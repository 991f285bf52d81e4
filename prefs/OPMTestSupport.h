// Helpers of the preference store's tests that save and read values through
// the store's flat interface (header-only; tests only).
#ifndef JRX_PREFS_OPMTESTSUPPORT_H
#define JRX_PREFS_OPMTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "prefs/Crypt.h"
#include "prefs/OPMInterface.h"

namespace prefstest {

// The stored form of `plain` under `key`.
inline std::string encrypt(const std::string& key, const std::string& plain) {
    VazarOzaded::Crypt<CryptoPP::Rijndael> crypt;
    crypt.setKey(key);
    crypt.setPlainString(plain);
    const std::string stored = crypt.Encrypt();
    EXPECT_FALSE(crypt.isFailed()) << crypt.errorMessage();
    return stored;
}

// The proxy-credentials value of `key` through a size query and a read; the
// result of the first call that failed otherwise.
inline int readValue(OPMLibStruct* ref, const std::string& key, std::string& value, uint8_t decrypt = 1) {
    uint32_t size = 0;
    int rc = opm_getValueForKey(ref, "QUIL", "ProxyCredentials", key.c_str(), nullptr, &size, decrypt);
    if (rc != 0) return rc;
    std::vector<char> buffer(size, 'x');
    char* data = buffer.data();
    rc = opm_getValueForKey(ref, "QUIL", "ProxyCredentials", key.c_str(), &data, &size, decrypt);
    if (rc == 0) {
        EXPECT_EQ('\0', buffer[size - 1]);
        value.assign(buffer.data(), size - 1);
    }
    return rc;
}

}  // namespace prefstest

#endif
