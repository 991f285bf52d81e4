// Fuzzes the text dictionary readers (UTF-16 of either byte order, 8-bit
// text) with untrusted files: load, then look keys up. Nothing may crash or
// read out of bounds.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ui/dictionary/Dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Text only: the binary reader has its own target.
    if (bytes.compare(0, 21, "ZString Binary Format") == 0) bytes[0] = 'z';
    quarn::Dictionary dictionary;
    try {
        std::istringstream in(bytes);
        dictionary.load(in);
    } catch (const std::exception&) {
        return 0;
    }
    for (const char* key : {"$$$/JRX/Title=Installer", "$$$/JRX/ProgressNumber=@#<percentage>@#%", "/A=b",
                            "$$$=", "$$$/K=^T#{amp}#{U+263A}\\n"}) {
        const quarn::ZString text = dictionary.getString(key);
        uint16_t buffer[64];
        text.copyTo(buffer, 64, false);
    }
    return 0;
}
