// Fuzzes the binary dictionary reader (versions 1.0, 1.5 and 2.x) with
// untrusted files: the input follows the file's magic; it is loaded twice
// (the second load merges into the first) and once after a text line, then
// keys are looked up and text lines added. Nothing may crash or read out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ui/dictionary/Dictionary.h"

namespace {

void loadBytes(quarn::Dictionary& dictionary, const std::string& bytes) {
    std::istringstream in(bytes);
    dictionary.load(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = "ZString Binary Format" + std::string(reinterpret_cast<const char*>(data), size);
    quarn::Dictionary dictionary;
    try {
        loadBytes(dictionary, file);
        loadBytes(dictionary, file);
        loadBytes(dictionary, "$$$/A=text line\n$$$/B=another one that is longer\n");
        loadBytes(dictionary, file);
    } catch (const std::exception&) {
        return 0;
    }
    for (const char* key : {"$$$/A=a", "$$$/B=b", "$$$/JRX/Title=Installer", "$$$=", "$$$/ab1cd=x"}) {
        const quarn::ZString text = dictionary.getString(key);
        uint16_t buffer[64];
        text.copyTo(buffer, 64, false);
    }
    return 0;
}
