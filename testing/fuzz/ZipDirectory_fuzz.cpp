// Fuzzes the check of an archive's central directory against its end
// record: any bytes, taken as an archive file, must neither crash nor read
// beyond the file, and a directory found consistent must hold exactly what
// its end record declares (or an overflowed 16-bit count).
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testing/fuzz/FuzzWorkFolder.h"
#include "util/ZipDirectory.h"

namespace {

std::string& workFolder() {
    static std::string folder = fuzzsupport::makeWorkFolder("jrx-zipdirectory-fuzz");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = workFolder() + "/in.zip";
    fuzzsupport::writeInput(path, data, size);
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) abort();
    ZipDirectory::Summary summary;
    std::string why;
    const uint64_t cap = 100000;
    const ZipDirectory::Result result = ZipDirectory::check(fileno(in), cap, summary, why);
    fclose(in);
    if (result == ZipDirectory::kConsistent) {
        const bool overflowed = !summary.zip64 && summary.declared == 0xffff && summary.walked >= 0xffff;
        if (summary.walked != summary.declared && !overflowed) abort();
        if (summary.offset + summary.size != summary.endAt || summary.endAt > size) abort();
    }
    if (result == ZipDirectory::kTooManyEntries && summary.walked != cap + 1) abort();
    if ((result == ZipDirectory::kInconsistent || result == ZipDirectory::kUnreadable) && why.empty()) abort();
    return 0;
}
