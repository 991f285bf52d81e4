// Fuzzes the AppleDouble side-file parser: any bytes must be refused or give
// attributes whose values were taken from inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/AppleDouble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> attrs;
    if (platform::AppleDouble::parse(bytes, attrs) == platform::AppleDouble::kOk) {
        for (const auto& a : attrs) {
            if (a.second.size() > size || a.first.compare(0, 5, "user.") != 0) abort();
        }
    }
    return 0;
}
