// Fuzzes the executable-header reader: any bytes, read as a Mach-O (thin or
// universal) or ELF file, must give either no result or a range inside
// the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/ExecutableHeaderReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that any read past the end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    size_t offset = 0, length = 0;
    if (ExecutableHeaderReader::findInfoPlist(bytes.data(), bytes.size(), offset, length, nullptr)) {
        if (offset > size || length > size - offset) abort();
    }
    return 0;
}
