// Throughput of one HTTP communicator connection on loopback: a local
// sender writes a large body as fast as the socket takes it, and the
// communicator reads it in read steps of one segment, as a download job does.
// Prints MB/s for a few runs. Run on demand: ./HttpCommunicator_bench [MiB]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "download/DLEPreferences.h"
#include "download/HttpCommunicator.h"
#include "download/ProxyHolder.h"

namespace {

// Serves one request per connection: a body of `bytes` bytes.
void serve(int listener, uint64_t bytes, int connections) {
    // One 1 MiB block of 'x' is reused for every write, so the body goes out in pieces of at most
    // 1 MiB whatever `bytes` is.
    std::vector<char> block(1 << 20, 'x');
    for (int i = 0; i < connections; ++i) {
        // Connections are served one after another; a failed accept ends the thread early, so
        // main's join still returns.
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::string request;
        char buf[4096];
        // Reads only up to the blank line that ends the headers and ignores the request itself; on
        // end of file or an error it stops reading and still answers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
        (void)!write(fd, head.data(), head.size());
        uint64_t left = bytes;
        // write may take fewer bytes than asked, so `left` shrinks by what was written; a failing
        // write drops the rest of the body before the socket is closed.
        while (left > 0) {
            size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
            ssize_t w = write(fd, block.data(), n);
            if (w <= 0) break;
            left -= static_cast<uint64_t>(w);
        }
        close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const uint64_t bytes = mib << 20;
    const int runs = 3;

    // addr is zero-initialised, so the port is 0 and the system picks a free one, which
    // getsockname reads back below.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0) {
        std::perror("listen");
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // The server accepts exactly `runs` connections, one per run below, so the join returns after
    // the last run.
    std::thread server(serve, listener, bytes, runs);

    DLEPreferences prefs;
    prefs.splitUrl("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/big.bin");
    prefs.singleStream = true;
    ProxyHolder holder;
    holder.setProxySource([] { return ProxyDictionary(); });
    DLEErrorInfo error;
    holder.init(&prefs, &error);

    // The buffer holds one segment, so no readStep call can hand back more than one segment.
    const uint32_t step = prefs.pref.segmentSize;  // one segment per read step at most
    std::vector<uint8_t> buffer(step);
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        HttpCommunicator c(&holder, &prefs);
        c.init(&holder, &prefs);
        auto start = std::chrono::steady_clock::now();
        c.initGet();
        uint64_t total = 0;
        uint64_t steps = 0;
        int r;
        // Reads until readStep returns anything other than HTTP_MORE_DATA_AVAILABLE; that last
        // result is printed as `result`.
        do {
            uint32_t got = 0;
            r = c.readStep(buffer.data(), &got, 0, step);
            total += got;
            ++steps;
        } while (r == HTTP_MORE_DATA_AVAILABLE);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The rate is in MiB per second: 1024 MiB in 2 s gives 512.
        double rate = static_cast<double>(total) / (1 << 20) / seconds;
        if (rate > best) best = rate;
        std::printf("run %d: %llu bytes in %.3f s, %.1f MB/s, %llu read steps (%.0f KiB per step), result %d\n",
                    run + 1, static_cast<unsigned long long>(total), seconds, rate,
                    static_cast<unsigned long long>(steps), static_cast<double>(total) / steps / 1024, r);
    }
    std::printf("best: %.1f MB/s per connection\n", best);
    server.join();
    close(listener);
    return 0;
}
