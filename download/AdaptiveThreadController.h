// AdaptiveThreadController: finds the number of active download threads
// that gives the best throughput. Once per adaptive step it samples the
// download rate (KB/s, 1 KB = 1000 bytes) into a ring of 8, and on request
// decides whether to remove a thread (DAMP), leave the count (NOP) or add
// one (EXCITE), probing on its own while the rate holds steady and forcing
// a removal while the serializer lags behind.
//
// Threads: used by the download thread only; it reads the byte count and
// the serializer queue through the download's own locking.
#pragma once

#include <cstdint>
#include <string>

class DownloadGlobalData;

class AdaptiveThreadController {
public:
    enum Action : int32_t { DAMP = 0, NOP = 1, EXCITE = 2, PROBE_EXCITE = 3, PROBE_DAMP = 4 };
    static constexpr int32_t kRingSize = 8;
    // More waiting serialization jobs than this force a removal.
    static constexpr uint32_t kBacklogLimit = 500;

    explicit AdaptiveThreadController(DownloadGlobalData* owner);
    AdaptiveThreadController(const AdaptiveThreadController&) = delete;
    AdaptiveThreadController& operator=(const AdaptiveThreadController&) = delete;

    // Moves to the next ring slot and takes one sample; true.
    bool advance();
    // Sends event 11 with the controller's state.
    void reportState();
    // The action to take (0, 1 or 2); *ready tells whether it is a real decision.
    int32_t decide(bool* ready);
    void setState(int32_t state) { state_ = state; }
    static std::string actionName(int32_t action);

    int32_t getState() const { return state_; }
    uint64_t getCurrentRate() const { return currentRate_; }
    uint64_t getReferenceRate() const { return referenceRate_; }
    uint64_t getVariance() const { return variance_; }
    bool isStable() const { return stable_; }
    int32_t getStabilityCount() const { return stabilityCount_; }
    const std::string& getDivergenceText() const { return divergenceText_; }

private:
    void sample(int32_t n);
    int32_t stateStep();

    int32_t state_ = EXCITE;
    int32_t ringIndex_ = kRingSize - 1;
    int32_t sampleCount_ = 0;
    int32_t lastState_ = NOP;
    int32_t secondAction_ = NOP;
    int32_t backlogAction_ = NOP;
    uint64_t rateRing_[kRingSize] = {};
    uint64_t meanRing_[kRingSize] = {};
    int32_t lastSampleTime_ = 0;
    std::string divergenceText_;
    bool stable_ = false;
    uint64_t lastSampleBytes_ = 0;
    uint64_t rateSum_ = 0;
    uint64_t currentRate_ = 0;
    uint64_t meanSum_ = 0;
    uint64_t meanSquareSum_ = 0;
    uint64_t meanOfMeans_ = 0;
    uint64_t meanSquare_ = 0;
    uint64_t variance_ = 0;
    uint64_t referenceRate_ = 0;
    int32_t stabilityCount_ = 0;
    int32_t lastProbe_ = PROBE_EXCITE;
    DownloadGlobalData* owner_;
};
