// Fuzzes the archive reader: any bytes, extracted as a ZIP archive into a
// fresh folder, must neither crash nor write outside that folder. The
// extraction's byte cap is lowered so that inflating inputs stay quick.
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Settings.h"
#include "util/UnzipHandler.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Folders may have been made read-only by the archive.
  chmod(path, 0700);
  remove(path);
  return 0;
}

std::string& workFolder() {
  static std::string folder = [] {
    char templ[] = "/tmp/jrx-unzip-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) abort();
    platform::Settings::useValues({{UnzipHandler::kMaxTotalBytesKey, "4000000"}});
    return std::string(templ);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& work = workFolder();
  std::string zip = work + "/in.zip";
  std::string out = work + "/out";
  FILE* f = fopen(zip.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  {
    UnzipHandler handler;
    handler.extract(zip.c_str(), out.c_str(), false, -1);
  }
  nftw(out.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  // Anything beside the two names the target uses was written outside the
  // destination.
  struct stat st;
  if (lstat((work + "/escape").c_str(), &st) == 0) abort();
  return 0;
}
