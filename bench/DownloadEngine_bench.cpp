// Driver of the download engine's flat interface for the download benchmark
// (bench/download-engine-bench.sh): downloads one URL into a folder with N
// threads and prints the wall time. The script measures CPU time, peak
// memory and the digest around it, the same way for every tool.
//   ./DownloadEngine_bench URL FOLDER THREADS [SEGMENT_BYTES] [ADAPTIVE 0|1]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "download/DLEFileDownloader.h"
#include "download/FileDownloadManager.h"
#include "platform/Settings.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL FOLDER THREADS [SEGMENT_BYTES] [ADAPTIVE]\n", argv[0]);
        return 2;
    }
    // The engine's log goes beside the output, not into a real home.
    platform::Settings::useValues({{"users.home", std::string(argv[2]) + "/.home"}});
    DLELibRef* lib = nullptr;
    DLEFileDownloader* dl = nullptr;
    if (createLibRef(&lib) != 0 || createFileDownloader(lib, &dl) != 0) return 1;
    DLEInputStruct in;
    in.serverFullPath = argv[1];
    in.targetFolder = argv[2];
    in.targetFileName = "engine.out";
    in.preferences.threadCount = static_cast<uint32_t>(std::atoi(argv[3]));
    if (argc > 4) in.preferences.segmentSize = static_cast<uint32_t>(std::atol(argv[4]));
    if (argc > 5) in.adaptiveThreadCount = std::atoi(argv[5]) != 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (dl->init(&in) != 0 || dl->start() != 0) {
        std::fprintf(stderr, "could not start\n");
        return 1;
    }
    int32_t state = 0;
    for (;;) {
        state = dl->manager()->getState();
        if (state == DLE_STATE_COMPLETED || state == DLE_STATE_FINISH_FAILED || state == DLE_STATE_FATAL ||
            state == DLE_STATE_PAUSED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    closeFileDownloader(&dl);
    closeLibRef(&lib);
    std::printf("engine state %d wall %.3f s\n", state, wall);
    return state == DLE_STATE_COMPLETED ? 0 : 1;
}
