// Fuzzes disk-image attach: any bytes, read as an image (tar, compressed or
// not, or ISO 9660) and extracted into a fresh mount point, must neither
// crash nor leave anything outside the mount point; detach must remove
// everything attach made. The byte cap is lowered so that expanding inputs
// stay quick.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/DiskImages.h"
#include "platform/Settings.h"
#include "testing/fuzz/FuzzWorkFolder.h"

namespace {

std::string& workFolder() {
    static std::string folder = [] {
        platform::Settings::useValues(
            {{platform::DiskImages::kMaxBytesKey, "4000000"}, {platform::DiskImages::kTimeoutKey, "5"}});
        return fuzzsupport::makeWorkFolder("jrx-dmg-fuzz");
    }();
    return folder;
}

// The names in `folder` other than "." and "..".
int entryCount(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) abort();
    int count = 0;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& work = workFolder();
    const std::string image = work + "/image.dmg";
    const std::string mount = work + "/mnt";
    fuzzsupport::writeInput(image, data, size);

    std::string why;
    const int rc = platform::DiskImages::attach(image, mount, &why);
    // Only the image and the mount point may be in the work folder.
    struct stat st;
    if (rc == platform::DiskImages::kOk) {
        if (entryCount(work) != 2) abort();
        if (platform::DiskImages::detach(mount, &why) != platform::DiskImages::kOk) abort();
        // attach created the mount point, so detach removes it.
        if (lstat(mount.c_str(), &st) == 0) abort();
    } else if (lstat(mount.c_str(), &st) == 0) {
        abort();  // a failed attach leaves nothing behind
    }
    if (entryCount(work) != 1) abort();
    unlink(image.c_str());
    fuzzsupport::removeTree(mount);
    return 0;
}
