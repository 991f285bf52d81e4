// Fuzzes the reading of a stored value (the text of a preference database
// row, which anyone who can write the file controls): any text must decrypt
// to plain bytes or be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "prefs/CryptEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string key(32, '\x07');
    CryptEngine engine(0, key);
    if (!engine.init(0, key)) abort();
    const std::string stored(reinterpret_cast<const char*>(data), size);
    std::string plain;
    const int rc = engine.decrypt(stored, plain);
    if (rc == CryptEngine::kOk && plain.size() > size / 2) abort();
    return 0;
}
