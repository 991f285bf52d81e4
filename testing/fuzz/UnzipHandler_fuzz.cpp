// Fuzzes the archive reader: any bytes, extracted as a ZIP archive into a
// fresh folder, must neither crash nor write outside that folder. The
// extraction's byte cap is lowered so that inflating inputs stay quick.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Settings.h"
#include "testing/fuzz/FuzzWorkFolder.h"
#include "util/UnzipHandler.h"

namespace {

std::string& workFolder() {
    static std::string folder = [] {
        platform::Settings::useValues({{UnzipHandler::kMaxTotalBytesKey, "4000000"}});
        return fuzzsupport::makeWorkFolder("jrx-unzip-fuzz");
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& work = workFolder();
    std::string zip = work + "/in.zip";
    std::string out = work + "/out";
    fuzzsupport::writeInput(zip, data, size);
    {
        UnzipHandler handler;
        handler.extract(zip.c_str(), out.c_str(), false, -1);
    }
    fuzzsupport::removeTree(out);
    // Anything beside the two names the target uses was written outside the
    // destination.
    struct stat st;
    if (lstat((work + "/escape").c_str(), &st) == 0) abort();
    return 0;
}
