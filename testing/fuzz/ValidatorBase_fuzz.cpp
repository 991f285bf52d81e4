// Feeds untrusted validation-information documents (they arrive with the
// downloaded package) to the segment validators: parse through the factory,
// then check segments of the input's own bytes, ask for the sizes and write
// the document back. Nothing may crash, overflow or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/validation/MD5Validator.h"
#include "core/validation/ValidatorFactory.h"

namespace {

std::string tempPath(const char* kind) {
    return "/tmp/jrx-fuzz-validator-" + std::to_string(getpid()) + "-" + kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = tempPath("in.xml");
    const std::string output = tempPath("out.xml");
    FILE* f = std::fopen(input.c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    ValidatorFactory factory;
    std::unique_ptr<ValidatorBase> validator(factory.initialize(input));
    MD5Validator direct;
    direct.parseValidationInfo(input);
    for (ValidatorBase* v : {validator.get(), static_cast<ValidatorBase*>(&direct)}) {
        if (!v) continue;
        v->getTotalSize();
        const uint32_t segment = v->getSegmentSize();
        for (int index = -1; index < 4; ++index) {
            const uint32_t length = static_cast<uint32_t>(size < segment ? size : segment);
            v->validateSegment(data, length, index);
        }
        v->writeValidationInfo(output);
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    return 0;
}
