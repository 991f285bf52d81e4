// Loading time of a text dictionary whose keys all share one bucket of the
// dictionary files' own hash (keys of 10 bytes that differ only in the bytes
// the hash skips), against one of keys spread over all buckets, for growing
// key counts. Loading that grows linearly (give or take a logarithm) about
// doubles its time when the keys double; a table that walks one bucket's
// chain for every line quadruples it. Prints the best of a few runs; run on
// demand:
//
//   Dictionary_bench [--keys N] [--steps S] [--runs R]
//
// Defaults: 10,000 keys, doubled 4 times, 3 runs. The first row holds the
// most keys of this form that fit in the largest dictionary file the
// installer reads (256 KiB).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "ui/dictionary/Dictionary.h"

namespace {

// "$$$" + key + "=v" + number: one 8-bit line per key. `colliding` keys keep
// the sampled bytes (0, 2, 4, 6, 8) fixed; the others vary them too.
std::string dictionaryText(int keys, bool colliding) {
    std::string text;
    text.reserve(static_cast<size_t>(keys) * 24);
    for (int i = 0; i < keys; ++i) {
        std::string key = "a?c?e?g?i?";
        int n = i;
        for (int pos = 1; pos < 10; pos += 2, n /= 26) key[pos] = static_cast<char>('A' + n % 26);
        if (!colliding) {
            for (int pos = 0; pos < 10; pos += 2, n /= 7) key[pos] = static_cast<char>('a' + (i * 7 + pos + n) % 26);
        }
        text += "$$$" + key + "=v" + std::to_string(i) + "\n";
    }
    return text;
}

// Seconds to load `text` into a fresh dictionary, best of `runs`; checks one
// lookup so that the load cannot be skipped.
double loadSeconds(const std::string& text, int runs, bool& found) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        std::istringstream in(text);
        quarn::Dictionary dictionary;
        const auto start = std::chrono::steady_clock::now();
        dictionary.load(in);
        const auto end = std::chrono::steady_clock::now();
        found = dictionary.getString("$$$aAcAeAgAiA=missing").getBufferLength() == 3;  // "v0"
        best = std::min(best, std::chrono::duration<double>(end - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int keys = 10000, steps = 4, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keys") == 0) keys = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--steps") == 0) steps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    }
    // The most keys of this form that a 256 KiB dictionary file holds.
    const int inBound = static_cast<int>((256 * 1024) / dictionaryText(1, true).size());
    std::printf("%10s %14s %12s %14s %12s\n", "keys", "one bucket", "growth", "spread", "growth");
    double previousColliding = 0, previousSpread = 0;
    for (int step = -1; step <= steps; ++step) {
        const int n = step < 0 ? inBound : keys << step;
        bool foundColliding = false, foundSpread = false;
        const double colliding = loadSeconds(dictionaryText(n, true), runs, foundColliding);
        const double spread = loadSeconds(dictionaryText(n, false), runs, foundSpread);
        if (step <= 0) {
            std::printf("%10d %12.4f s %12s %12.4f s %12s%s\n", n, colliding, "", spread, "",
                        foundColliding ? "" : "  (lookup failed)");
        } else {
            std::printf("%10d %12.4f s %11.2fx %12.4f s %11.2fx%s\n", n, colliding, colliding / previousColliding,
                        spread, spread / previousSpread, foundColliding ? "" : "  (lookup failed)");
        }
        if (step >= 0) {
            previousColliding = colliding;
            previousSpread = spread;
        }
    }
    return 0;
}
