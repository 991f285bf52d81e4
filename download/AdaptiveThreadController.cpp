/*
 * Turns download progress into thread-count actions. advance takes one sample per step: a KB/s
 * rate averaged over the last eight samples, plus the mean and variance of those averages. decide
 * checks the serializer backlog first, then stateStep compares the current average with the
 * reference left by the previous stable decision and moves between DAMP, NOP, EXCITE and the two
 * probe states.
 */
#include "download/AdaptiveThreadController.h"

#include "download/DownloadGlobalData.h"
#include "download/VizLogger.h"

AdaptiveThreadController::AdaptiveThreadController(DownloadGlobalData* owner) : owner_(owner) {}

std::string AdaptiveThreadController::actionName(int32_t action) {
    switch (action) {
        case DAMP:
            return "DAMP";
        case EXCITE:
            return "EXCITE";
        case PROBE_EXCITE:
            return "PROBE_EXCITE";
        case PROBE_DAMP:
            return "PROBE_DAMP";
        default:
            return "NOP";
    }
}

bool AdaptiveThreadController::advance() {
    // ringIndex_ starts at kRingSize - 1, so the first sample lands in slot 0; sampleCount_ stops
    // at 8 and serves as the divisor.
    ringIndex_ = (ringIndex_ + 1) % kRingSize;
    if (sampleCount_ < kRingSize) sampleCount_++;
    sample(sampleCount_);
    return true;
}

void AdaptiveThreadController::sample(int32_t n) {
    const int32_t now = static_cast<int32_t>(owner_->clock().wallTimeMs() / 1000);
    const uint64_t bytes = owner_->progressBytes.load();
    uint64_t r = 0;
    // The first sample only records a baseline and gives rate 0. A sample in the same second also
    // gives 0 and keeps the baseline, so its bytes count later: 5,000,000 bytes, then 1,000,000
    // more that second, then 3,000,000 a second later give 0, 0 and 4000.
    if (lastSampleTime_ == 0) {
        lastSampleTime_ = now;
        lastSampleBytes_ = bytes;
    } else if (now != lastSampleTime_) {
        // Bytes per second divided by 1000 and truncated, so 1 KB = 1000 bytes.
        r = ((bytes - lastSampleBytes_) / static_cast<uint64_t>(static_cast<int64_t>(now) - lastSampleTime_)) / 1000;
        lastSampleTime_ = now;
        lastSampleBytes_ = bytes;
    }
    const uint64_t un = static_cast<uint64_t>(n);
    // Slots not yet written hold 0 and n counts only filled ones, so rates 0, 0 and 4000 average
    // 4000 / 3 = 1333.
    rateSum_ = rateSum_ - rateRing_[ringIndex_] + r;
    rateRing_[ringIndex_] = r;
    currentRate_ = rateSum_ / un;
    const uint64_t old = meanRing_[ringIndex_];
    meanSum_ = meanSum_ - old + currentRate_;
    meanSquareSum_ = meanSquareSum_ - old * old + currentRate_ * currentRate_;
    meanRing_[ringIndex_] = currentRate_;
    meanOfMeans_ = meanSum_ / un;
    meanSquare_ = meanSquareSum_ / un;
    variance_ = meanSquare_ - meanOfMeans_ * meanOfMeans_;
}

void AdaptiveThreadController::reportState() {
    DLEAdaptiveEvent e;
    e.currentRate = currentRate_;
    e.referenceRate = referenceRate_;
    e.variance = variance_;
    e.lastState = actionName(lastState_);
    e.secondAction = actionName(secondAction_);
    e.backlogAction = actionName(backlogAction_);
    e.divergenceText = divergenceText_;
    e.stable = stable_;
    owner_->notifyIntercepts(DLE_EVENT_ADAPTIVE_STEP, &e, static_cast<int32_t>(sizeof e));
}

int32_t AdaptiveThreadController::decide(bool* ready) {
    stable_ = false;
    secondAction_ = NOP;
    // A backlog above 500 forces DAMP without running the state machine, so the reference rate and
    // stability count stay as they were.
    const uint32_t q = owner_->jobPool.getJobCount(JobPoolContainer::kSerializerQueue);
    backlogAction_ = q <= kBacklogLimit ? NOP : DAMP;
    if (q > kBacklogLimit) {
        state_ = DAMP;
        if (ready) *ready = true;
        return DAMP;
    }
    const int32_t action = stateStep();
    if (ready) *ready = stable_;
    return stable_ ? action : NOP;
}

int32_t AdaptiveThreadController::stateStep() {
    // Stable means the standard deviation of the averages is at most 10% of their mean: with mean
    // 1000, variance up to 100 * 100.
    const uint64_t t = static_cast<uint64_t>(static_cast<double>(meanOfMeans_) * 0.1);
    stable_ = variance_ <= t * t;
    if (!stable_) return NOP;
    const bool probing = state_ == PROBE_EXCITE || state_ == PROBE_DAMP;
    // The margin is inclusive: with reference 1000 and margin 100, 1100 and 900 are Equal, 1101
    // excites and 899 damps; during a probe it shrinks to 5%.
    const uint64_t m = static_cast<uint64_t>(static_cast<double>(referenceRate_) * (probing ? 0.05 : 0.1));
    const uint64_t c = currentRate_;
    const uint64_t p = referenceRate_;
    int32_t action = NOP;
    if (p + m < c) {
        stabilityCount_ = 0;
        switch (state_) {
            case DAMP:
                state_ = DAMP;
                action = DAMP;
                break;
            case PROBE_DAMP:
                state_ = DAMP;
                action = DAMP;
                break;
            default:
                state_ = EXCITE;
                action = EXCITE;
                break;
        }
        divergenceText_ = "Positive Divergence";
    } else if (c + m < p) {
        stabilityCount_ = 0;
        // A drop undoes the last move: after a removal a thread is added back, and after a probe
        // the state returns to NOP with the opposite action.
        switch (state_) {
            case DAMP:
                state_ = EXCITE;
                action = EXCITE;
                break;
            case NOP:
                state_ = DAMP;
                action = DAMP;
                break;
            case EXCITE:
                state_ = DAMP;
                action = DAMP;
                break;
            case PROBE_EXCITE:
                state_ = NOP;
                action = DAMP;
                break;
            default:
                state_ = NOP;
                action = EXCITE;
                break;
        }
        divergenceText_ = "negative Divergence";
    } else {
        // Only consecutive equal results in NOP count; the second starts a probe, alternating
        // removal and addition, removal first because lastProbe_ starts at PROBE_EXCITE.
        if (state_ == NOP) {
            stabilityCount_++;
            vizGetLogger()->trace("the stability count is %d", stabilityCount_);
        } else {
            stabilityCount_ = 0;
        }
        switch (state_) {
            case DAMP:
                state_ = DAMP;
                action = DAMP;
                break;
            case NOP:
                if (stabilityCount_ < 2) {
                    action = NOP;
                } else if (lastProbe_ == PROBE_EXCITE) {
                    vizGetLogger()->trace("probe damping the system - %d", stabilityCount_);
                    state_ = PROBE_DAMP;
                    lastProbe_ = PROBE_DAMP;
                    action = DAMP;
                    stabilityCount_ = 0;
                } else {
                    vizGetLogger()->trace("probe exciting the system - %d", stabilityCount_);
                    state_ = PROBE_EXCITE;
                    lastProbe_ = PROBE_EXCITE;
                    action = EXCITE;
                    stabilityCount_ = 0;
                }
                break;
            case EXCITE:
                state_ = NOP;
                action = NOP;
                break;
            case PROBE_EXCITE:
                state_ = NOP;
                action = DAMP;
                break;
            default:
                state_ = DAMP;
                action = DAMP;
                break;
        }
        divergenceText_ = "Equal Divergence";
    }
    // The current average becomes the next reference only when the samples were stable.
    referenceRate_ = c;
    lastState_ = state_;
    return action;
}
