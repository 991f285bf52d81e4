// Fuzzes the reader of ZIP64 entries: any bytes, taken as an archive file
// whose central-directory record starts at its first byte, must neither
// crash nor read beyond the file, and must never hand out more data than the
// record declares.
#include <stdio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fuzz/FuzzWorkFolder.h"
#include "util/Zip64EntryReader.h"

namespace {

std::string& workFolder() {
    static std::string folder = fuzzsupport::makeWorkFolder("jrx-zip64-fuzz");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = workFolder() + "/in.zip";
    fuzzsupport::writeInput(path, data, size);
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) abort();
    const int fd = fileno(in);
    Zip64EntryReader::Record record;
    std::string why;
    if (Zip64EntryReader::readRecord(fd, 0, record, why)) {
        // Keep the runs short: an entry that declares more than the input
        // could inflate to in a moment is not read.
        if (record.uncompressedSize <= (uint64_t(64) << 20)) {
            Zip64EntryReader reader;
            if (reader.open(fd, record, why)) {
                std::vector<char> buffer(65536);
                uint64_t total = 0;
                int n;
                while ((n = reader.read(buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
                    total += static_cast<uint64_t>(n);
                    if (total > record.uncompressedSize) abort();
                }
                reader.close(why);
            }
        }
    }
    fclose(in);
    return 0;
}
