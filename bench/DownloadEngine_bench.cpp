// Driver of the download engine's flat interface for the download benchmarks
// (bench/download-engine-bench.sh, bench/download-kill-bench.sh): downloads
// one URL into a folder with N threads and prints the wall time. The scripts
// measure CPU time, peak memory and the digest around it, the same way for
// every tool. With KILL_AFTER_BYTES, the process kills itself (SIGKILL) as
// soon as that many more bytes than at its start are on disk, first printing
// to standard error the bytes then queued in its TCP sockets (lost with the
// kill whatever the engine does). JRX_BENCH_CA_FILE names a CA file to
// trust for https URLs.
//   ./DownloadEngine_bench URL FOLDER THREADS [SEGMENT_BYTES] [ADAPTIVE 0|1] [KILL_AFTER_BYTES]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "download/DLEFileDownloader.h"
#include "download/FileDownloadManager.h"
#include "platform/Settings.h"

namespace {

// Bytes in the send and receive queues of the TCP sockets to or from `port`.
unsigned long long socketQueues(unsigned port) {
    unsigned long long sum = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string slot, local, remote, state, queues;
            words >> slot >> local >> remote >> state >> queues;
            const unsigned lport = static_cast<unsigned>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
            const unsigned rport = static_cast<unsigned>(std::stoul(remote.substr(remote.rfind(':') + 1), nullptr, 16));
            if (lport != port && rport != port) continue;
            const size_t colon = queues.find(':');
            sum +=
                std::stoull(queues.substr(0, colon), nullptr, 16) + std::stoull(queues.substr(colon + 1), nullptr, 16);
        }
    }
    return sum;
}

// Wakes the driver's wait whenever the engine reports: the driver looks at
// the state then instead of polling it, so its own wake-ups do not count in
// the engine's CPU time.
class EventWakeup : public IDleIntercept {
public:
    int32_t onEvent(int32_t, void*, int32_t) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            fired_ = true;
        }
        changed_.notify_all();
        return 0;
    }
    void wait(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, bound, [this] { return fired_; });
        fired_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool fired_ = false;
};

unsigned portOf(const std::string& url) {
    const size_t host = url.find("://");
    const size_t colon = url.find(':', host == std::string::npos ? 0 : host + 3);
    return colon == std::string::npos ? 80 : static_cast<unsigned>(std::atoi(url.c_str() + colon + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL FOLDER THREADS [SEGMENT_BYTES] [ADAPTIVE]\n", argv[0]);
        return 2;
    }
    // The engine's log goes beside the output, not into a real home; a
    // server of the benchmark's own CA is trusted when one is named.
    const char* ca = std::getenv("JRX_BENCH_CA_FILE");
    platform::Settings::useValues(
        {{"users.home", std::string(argv[2]) + "/.home"}, {"tls.ca_file", ca ? std::string(ca) : std::string()}});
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
    const unsigned long long killAfter = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 0;
    // The last events of a download: the file is ready (the state turns
    // final right after it, then a progress event follows), or an error.
    EventWakeup wakeup;
    for (int32_t id : {DLE_EVENT_FILE_READY, DLE_EVENT_ERROR, DLE_EVENT_PROGRESS}) dl->addIntercept(id, &wakeup);
    const auto t0 = std::chrono::steady_clock::now();
    if (dl->init(&in) != 0 || dl->start() != 0) {
        std::fprintf(stderr, "could not start\n");
        return 1;
    }
    int32_t state = 0;
    const uint64_t atStart = dl->manager()->globalData().progressBytes.load();
    for (;;) {
        state = dl->manager()->getState();
        if (state == DLE_STATE_COMPLETED || state == DLE_STATE_FINISH_FAILED || state == DLE_STATE_FATAL ||
            state == DLE_STATE_PAUSED)
            break;
        if (killAfter != 0 && dl->manager()->globalData().progressBytes.load() >= atStart + killAfter) {
            std::fprintf(stderr, "socket queues %llu\nwrites queued %u\n", socketQueues(portOf(argv[1])),
                         dl->manager()->globalData().pendingChunksTotal());
            std::fflush(stderr);
            raise(SIGKILL);
        }
        if (killAfter != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            wakeup.wait(std::chrono::milliseconds(100));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    closeFileDownloader(&dl);
    closeLibRef(&lib);
    std::printf("engine state %d wall %.3f s\n", state, wall);
    return state == DLE_STATE_COMPLETED ? 0 : 1;
}
