// ctest-labels: unit
#include "download/AdaptiveThreadController.h"

#include <gtest/gtest.h>

#include "download/DownloadGlobalData.h"
#include "download/EngineTestHome.h"
#include "download/FileSerializerJob.h"

namespace {

class AdaptiveTest : public ::testing::Test {
protected:
    void SetUp() override { engine_test::homeEnvironment(); }
    // One step one second later, with `kbps` KB/s since the last one.
    void step(uint64_t kbps) {
        clock.advanceMs(1000);
        // Adding kbps * 1000 bytes over exactly one second makes the sampled rate equal kbps.
        data.progressBytes += kbps * 1000;
        controller.advance();
    }
    TestClock clock;
    DownloadGlobalData data{clock};
    AdaptiveThreadController controller{&data};
};

TEST_F(AdaptiveTest, FirstSampleAndSamplesWithinOneSecondHaveRateZero) {
    data.progressBytes = 5000000;
    controller.advance();
    EXPECT_EQ(0u, controller.getCurrentRate());
    data.progressBytes += 1000000;
    controller.advance();  // same second
    EXPECT_EQ(0u, controller.getCurrentRate());
    step(3000);
    // Three samples: 0, 0 and 4000 KB/s (the bytes of the same second count too).
    EXPECT_EQ(4000u / 3, controller.getCurrentRate());
}

TEST_F(AdaptiveTest, SteadyRateExcitesThenHoldsThenProbesDampingFirst) {
    // The first advance sets the baseline with rate 0; twenty 1000 KB/s steps flush it, so every
    // average is 1000 and the variance 0.
    controller.advance();
    for (int i = 0; i < 20; ++i) step(1000);
    bool ready = false;
    // Reference 0: a positive divergence.
    EXPECT_EQ(AdaptiveThreadController::EXCITE, controller.decide(&ready));
    EXPECT_TRUE(ready);
    EXPECT_EQ("Positive Divergence", controller.getDivergenceText());
    // Equal to the new reference 1000 while in EXCITE: the state settles to NOP without counting.
    EXPECT_EQ(AdaptiveThreadController::NOP, controller.decide(&ready));
    EXPECT_EQ(AdaptiveThreadController::NOP, controller.getState());
    // The first equal result in NOP gives count 1, below the 2 that starts a probe.
    EXPECT_EQ(AdaptiveThreadController::NOP, controller.decide(&ready));
    EXPECT_EQ(1, controller.getStabilityCount());
    // The second one probes, and with no earlier probe the removal comes first.
    EXPECT_EQ(AdaptiveThreadController::DAMP, controller.decide(&ready));
    EXPECT_EQ(AdaptiveThreadController::PROBE_DAMP, controller.getState());
    // The removal cost nothing: keep removing.
    EXPECT_EQ(AdaptiveThreadController::DAMP, controller.decide(&ready));
    EXPECT_EQ(AdaptiveThreadController::DAMP, controller.getState());
}

TEST_F(AdaptiveTest, ProbeIsUndoneWhenTheRateDrops) {
    controller.advance();
    for (int i = 0; i < 20; ++i) step(1000);
    bool ready = false;
    controller.decide(&ready);  // EXCITE
    controller.decide(&ready);  // NOP
    controller.decide(&ready);  // NOP, count 1
    ASSERT_EQ(AdaptiveThreadController::DAMP, controller.decide(&ready));
    ASSERT_EQ(AdaptiveThreadController::PROBE_DAMP, controller.getState());
    // Eight 900 KB/s steps replace the whole rate ring, so the average is 900; during a probe the
    // margin is 5% of 1000, and 900 + 50 < 1000 counts as a drop.
    for (int i = 0; i < 8; ++i) step(900);  // more than 5 % below
    EXPECT_EQ(AdaptiveThreadController::EXCITE, controller.decide(&ready));
    EXPECT_EQ(AdaptiveThreadController::NOP, controller.getState());
    EXPECT_EQ("negative Divergence", controller.getDivergenceText());
}

TEST_F(AdaptiveTest, UnsteadyRateAnswersNopAndChangesNothing) {
    controller.advance();
    // Rates 0, 100 and 5000 give averages 0, 50 and 1700, with variance about 624,000 against a
    // limit of 58 * 58, so the step is unstable.
    step(100);
    step(5000);
    bool ready = true;
    EXPECT_EQ(AdaptiveThreadController::NOP, controller.decide(&ready));
    EXPECT_FALSE(ready);
    // An unstable step changes neither the state, still the initial EXCITE, nor the reference
    // rate.
    EXPECT_EQ(AdaptiveThreadController::EXCITE, controller.getState());
    EXPECT_EQ(0u, controller.getReferenceRate());
}

TEST_F(AdaptiveTest, SerializerBacklogAbove500ForcesARemoval) {
    // Five hundred queued jobs are not above kBacklogLimit, so the unstable samples still decide
    // NOP.
    for (int i = 0; i < 500; ++i) {
        FileSerializerJob* job = new FileSerializerJob(0);
        ASSERT_TRUE(data.jobPool.enqueueJob(job, 1));
    }
    controller.advance();
    step(100);
    step(5000);
    bool ready = false;
    EXPECT_EQ(AdaptiveThreadController::NOP, controller.decide(&ready));
    // The 501st job forces DAMP, with ready true even though the samples are unstable.
    ASSERT_TRUE(data.jobPool.enqueueJob(new FileSerializerJob(0), 1));
    EXPECT_EQ(AdaptiveThreadController::DAMP, controller.decide(&ready));
    EXPECT_TRUE(ready);
    EXPECT_EQ(AdaptiveThreadController::DAMP, controller.getState());
}

TEST(AdaptiveMargin, TenPercentOfTheReferenceIsInclusive) {
    engine_test::homeEnvironment();
    // Reference 1000 with the 10% margin of a non-probing state: 1100 and 900 sit on the boundary
    // and count as equal, and one KB/s further diverges.
    struct Case {
        uint64_t rate;
        int32_t action;
        const char* text;
    } cases[] = {{1100, AdaptiveThreadController::NOP, "Equal Divergence"},
                 {1101, AdaptiveThreadController::EXCITE, "Positive Divergence"},
                 {900, AdaptiveThreadController::NOP, "Equal Divergence"},
                 {899, AdaptiveThreadController::DAMP, "negative Divergence"}};
    // Each case gets a fresh clock, data and controller, so it starts from EXCITE with reference
    // 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TestClock clock;
        DownloadGlobalData data(clock);
        AdaptiveThreadController controller(&data);
        auto steps = [&](uint64_t kbps, int n) {
            for (int i = 0; i < n; ++i) {
                clock.advanceMs(1000);
                data.progressBytes += kbps * 1000;
                controller.advance();
            }
        };
        controller.advance();
        steps(1000, 20);
        bool ready = false;
        // The first stable decision diverges from reference 0 and stores 1000.
        ASSERT_EQ(AdaptiveThreadController::EXCITE, controller.decide(&ready));
        ASSERT_EQ(1000u, controller.getReferenceRate());
        // Twenty steps at the new rate flush both rings, so the average equals c.rate and the
        // variance is 0.
        steps(c.rate, 20);
        EXPECT_EQ(c.action, controller.decide(&ready));
        EXPECT_TRUE(ready);
        EXPECT_EQ(c.text, controller.getDivergenceText());
    }
}

TEST(AdaptiveNames, ActionNames) {
    EXPECT_EQ("DAMP", AdaptiveThreadController::actionName(0));
    EXPECT_EQ("NOP", AdaptiveThreadController::actionName(1));
    EXPECT_EQ("EXCITE", AdaptiveThreadController::actionName(2));
    EXPECT_EQ("PROBE_EXCITE", AdaptiveThreadController::actionName(3));
    EXPECT_EQ("PROBE_DAMP", AdaptiveThreadController::actionName(4));
    // Values outside the enum read as NOP.
    EXPECT_EQ("NOP", AdaptiveThreadController::actionName(9));
}

}  // namespace
