// Fuzzes the executable-header reader: any bytes, read as a Mach-O (thin or
// universal) or ELF file, must give either no result or a range inside
// the bytes, and log no more lines than the cap on logged load commands
// allows.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/ExecutableHeaderReader.h"
#include "util/Logger.h"

namespace {

class CountingLogger : public quil::Logger {
public:
    CountingLogger() : quil::Logger("FUZZ") {}
    void vlog(int, const char*, const char*, const char*, va_list) override { ++lines; }
    size_t lines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that any read past the end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    size_t offset = 0, length = 0;
    CountingLogger log;
    if (ExecutableHeaderReader::findInfoPlist(bytes.data(), bytes.size(), offset, length, &log)) {
        if (offset > size || length > size - offset) abort();
    }
    // Each logged command may add its segment line; one line more says the
    // rest is not logged, one the magic that did not match.
    if (log.lines > 2 * ExecutableHeaderReader::kMaxLoggedLoadCommands + 2) abort();
    return 0;
}
