// Fuzzes the reader of embedded code signatures: any bytes, read as a signed
// file (content, DER signature, its length and the marker at the end), must
// give either no signer or a chain, never a crash or a read outside the
// file. The trust anchors are missing, so nothing can verify; the trailer,
// the signature's parsing and its check against the content all run.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/CodeSigning.h"
#include "testing/fuzz/FuzzWorkFolder.h"

namespace {

const std::string& inputPath() {
    static const std::string path = fuzzsupport::makeWorkFolder("jrx-codesign-fuzz") + "/signed";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = inputPath();
    fuzzsupport::writeInput(path, data, size);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) abort();
    uint64_t contentSize = 0, derOffset = 0;
    uint32_t derSize = 0;
    if (platform::CodeSigning::findTrailer(fd, contentSize, derOffset, derSize)) {
        if (derOffset + derSize + platform::CodeSigning::kTrailerTailSize != size) abort();
        if (contentSize != derOffset) abort();
    }
    std::vector<std::string> chain;
    std::string why;
    if (platform::CodeSigning::verifiedChain(fd, "/nonexistent/anchors.pem", chain, &why)) abort();
    close(fd);
    return 0;
}
