// Extraction speed of UnzipHandler against the unzip and bsdtar tools, on
// an archive of many small files and on one archive holding a single large
// file. Prints the best of a few runs for each; run on demand:
//
//   UnzipHandler_bench [--files N] [--big-mib M] [--runs R] [--dir FOLDER]
//
// Defaults: 10,000 small files, one 500 MiB file, 3 runs, a fresh folder
// below /tmp (removed at the end). The archives are written with minizip.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <minizip/zip.h>

#include "util/UnzipHandler.h"

// Passed to posix_spawnp so that the spawned tools get this process's environment.
extern char** environ;

namespace {

// Spawns args[0], found on PATH, and waits for it. Returns its exit status, or -1 when the spawn
// or the wait fails or the tool is ended by a signal. `args` must not be empty.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens one deflated entry (level 6, raw deflate) with zip64 set. The upper 16 bits of external_fa
// carry the Unix mode 0100644, and version-made-by 3<<8 marks a Unix host, so extractors read that
// mode. Entry data comes from `write`, and success depends only on the open and the close.
bool addEntry(zipFile zf, const std::string& name, const std::function<void(zipFile)>& write) {
    zip_fileinfo info;
    memset(&info, 0, sizeof(info));
    info.external_fa = static_cast<uLong>(0100644) << 16;
    if (zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 1) != ZIP_OK) {
        return false;
    }
    write(zf);
    return zipCloseFileInZip(zf) == ZIP_OK;
}

// Text-like bytes that compress about as well as program files do.
std::string someBytes(std::mt19937& random, size_t size) {
    // Each round appends a random word and one random lower-case letter; resize then trims the
    // last overshoot to exactly `size`.
    static const char* words[] = {"install", "library", "segment", "version", "bundle", "resource",  "Contents",
                                  "payload", "\n",      "  ",      "0x3f",    "<key>",  "</string>", "framework"};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[random() % (sizeof(words) / sizeof(words[0]))];
        out.push_back(static_cast<char>('a' + random() % 26));
    }
    out.resize(size);
    return out;
}

bool makeSmallArchive(const std::string& path, int files) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) return false;
    // A fixed seed makes every run write the same archive.
    std::mt19937 random(42);
    bool ok = true;
    // The loop stops at the first entry that fails, but the archive is still closed, and the
    // result is false.
    for (int i = 0; ok && i < files; ++i) {
        // Files spread over 100 folders by i % 100: i = 1234 gives d34/f1234.txt.
        std::string name = "App.app/Contents/Resources/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt";
        // Sizes range from 512 to 4095 bytes.
        std::string data = someBytes(random, 512 + random() % 3584);
        ok = addEntry(zf, name,
                      [&](zipFile z) { zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())); });
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

bool makeBigArchive(const std::string& path, size_t mib) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) return false;
    std::mt19937 random(7);
    // One 1 MiB block is written `mib` times, with one random byte changed before each write.
    std::string block = someBytes(random, 1 << 20);
    bool ok = addEntry(zf, "payload.bin", [&](zipFile z) {
        for (size_t i = 0; i < mib; ++i) {
            // Vary each block a little so the whole is not one repeated MiB.
            block[random() % block.size()] = static_cast<char>(random());
            zipWriteInFileInZip(z, block.data(), static_cast<unsigned>(block.size()));
        }
    });
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// The folder is removed before each run and after the last, so every extraction starts without
// `dest`. Only `extract` is timed. The first failure returns -1 and drops any earlier times.
double bestSeconds(int runs, const std::string& dest, const std::function<bool()>& extract) {
    double best = -1;
    for (int r = 0; r < runs; ++r) {
        run({"rm", "-rf", dest});
        auto start = std::chrono::steady_clock::now();
        bool ok = extract();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) return -1;
        if (best < 0 || seconds < best) best = seconds;
    }
    run({"rm", "-rf", dest});
    return best;
}

// Every tool extracts into the same `work/out` folder, which bestSeconds clears between runs.
void compare(const char* title, const std::string& zip, const std::string& work, int runs) {
    std::string dest = work + "/out";
    struct Tool {
        const char* name;
        std::function<bool()> extract;
    } tools[] = {
        {"UnzipHandler",
         [&] {
             UnzipHandler handler;
             return handler.extract(zip.c_str(), dest.c_str(), false, -1);
         }},
        {"unzip",
         [&] {
             return run({"unzip", "-q", "-o", zip, "-d", dest}) == 0;
         }},
        {"bsdtar",
         [&] {
             // bsdtar -C changes into an existing folder, so it is made first; unzip -d creates
             // the folder itself.
             mkdir(dest.c_str(), 0755);
             return run({"bsdtar", "-xf", zip, "-C", dest}) == 0;
         }},
    };
    std::printf("%s\n", title);
    for (const Tool& tool : tools) {
        double s = bestSeconds(runs, dest, tool.extract);
        if (s < 0) {
            std::printf("  %-13s failed\n", tool.name);
            continue;
        }
        std::printf("  %-13s %8.3f s\n", tool.name, s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000;
    size_t bigMib = 500;
    int runs = 3;
    std::string dir;
    // Arguments are read in key and value pairs; an unknown key is skipped with its value, and a
    // lone last argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--files")
            files = std::atoi(argv[i + 1]);
        else if (key == "--big-mib")
            bigMib = static_cast<size_t>(std::atol(argv[i + 1]));
        else if (key == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (key == "--dir")
            dir = argv[i + 1];
    }
    // Only a folder made here is removed at the end; a folder given with --dir keeps the archives.
    bool ownDir = dir.empty();
    if (ownDir) {
        char templ[] = "/tmp/jrx-unzip-bench-XXXXXX";
        if (mkdtemp(templ) == nullptr) return 1;
        dir = templ;
    }
    std::string small = dir + "/small.zip";
    std::string big = dir + "/big.zip";
    std::printf("Preparing %d small files and one %zu MiB file in %s ...\n", files, bigMib, dir.c_str());
    // Short-circuit: the big archive is not written when the small one fails.
    if (!makeSmallArchive(small, files) || !makeBigArchive(big, bigMib)) {
        std::fprintf(stderr, "could not write the archives\n");
        return 1;
    }
    std::printf("Best of %d runs (warm cache):\n", runs);
    // The temporary string lives until the call returns, so title's c_str stays valid inside
    // compare.
    compare(("Archive of " + std::to_string(files) + " small files").c_str(), small, dir, runs);
    compare(("Archive of one " + std::to_string(bigMib) + " MiB file").c_str(), big, dir, runs);
    if (ownDir) run({"rm", "-rf", dir});
    return 0;
}
