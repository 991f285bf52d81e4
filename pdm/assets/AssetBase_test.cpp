/*
 * Tests AssetBase's action cursor and its reading of actions from XML, using a compressed asset
 * whose action map the test fills directly. Scripted actions return preset step results and record
 * their sequence numbers in the asset's journal. Each test can then compare the order of runs, the
 * step result of each runNextAction call, and the type and error code written to the outputs. The
 * last two tests go through initFromXML instead and check which actions it keeps.
 */
#include "pdm/assets/AssetBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdm/assets/AssetTestSupport.h"
#include "pdm/assets/CompressedAssetBase.h"

namespace {

using namespace tarvo::PackageDownloadManager;

// An action that answers from a script (the last answer repeats) and notes
// every run in a shared journal.
class ScriptedAction : public ActionBase {
public:
    // answers must not be empty, since execute indexes answers.size() - 1; sequenceNumber is what
    // the journal records and errorCode is what runNextAction reports through outErrorCode.
    ScriptedAction(int32_t type, uint32_t sequence, std::vector<uint32_t> answers_, int32_t error,
                   std::vector<uint32_t>* journal_)
        : ActionBase(type), answers(std::move(answers_)), journal(journal_) {
        sequenceNumber = sequence;
        errorCode = error;
    }
    uint32_t execute(AssetBase*) override {
        journal->push_back(sequenceNumber);
        // Once the script runs out the last answer repeats: with answers {1, 0}, runs 0, 1 and 2
        // give 1, 0 and 0.
        const uint32_t answer = answers[std::min(runs, answers.size() - 1)];
        ++runs;
        return answer;
    }
    std::vector<uint32_t> answers;
    std::vector<uint32_t>* journal;
    size_t runs = 0;
};

// A compressed asset whose actions the test puts in place, and which counts
// its extractions.
class TestAsset : public CompressedAssetBase {
public:
    TestAsset() : CompressedAssetBase(ASSET_TYPE_ZIP) {}
    // Assigning through operator[] replaces any action already filed under that sequence; the map
    // key, not the action's own field, decides the order of runs.
    void add(int32_t type, uint32_t sequence, std::vector<uint32_t> answers, int32_t error = 0) {
        actions[sequence].reset(new ScriptedAction(type, sequence, std::move(answers), error, &journal));
    }
    std::vector<uint32_t> keys() const {
        std::vector<uint32_t> k;
        for (const auto& entry : actions) k.push_back(entry.first);
        return k;
    }
    // Extract actions created by initFromXML call this override, so they are counted without
    // touching any file.
    uint32_t extract() override {
        ++extractions;
        return ASSET_STEP_DONE;
    }
    std::vector<uint32_t> journal;
    int extractions = 0;
};

// Written into the outputs before a call, so a test can tell an output that runNextAction never
// wrote.
const uint32_t kUntouched = 0xdeadbeef;

// With an empty action map every call answers done and neither output is written.
TEST(AssetBaseTest, NoActionsIsDoneAtOnce) {
    TestAsset asset;
    uint32_t type = kUntouched, error = kUntouched;
    EXPECT_EQ(ASSET_STEP_DONE, asset.runNextAction(&type, &error));
    EXPECT_EQ(ASSET_STEP_DONE, asset.runNextAction(&type, &error));
    EXPECT_EQ(kUntouched, type);
    EXPECT_EQ(kUntouched, error);
}

TEST(AssetBaseTest, ActionsRunInSequenceOrderAndTheCursorFollowsTheirResults) {
    // Each case: actions as (sequence, answers, error code); then the results
    // of successive calls and the journal of runs they leave.
    struct Action {
        uint32_t sequence;
        std::vector<uint32_t> answers;
        int32_t error;
    };
    struct Case {
        const char* name;
        std::vector<Action> actions;
        // Each call's expected value: 0 done, 1 call again, 2 failed, the same values the scripted
        // answers use; an answer of 9 is none of these, and the expected error 11 shows the cursor
        // moved on without taking that action's code.
        std::vector<uint32_t> results;
        std::vector<uint32_t> journal;
        // The int32 error code comes back through a uint32 output, so -7 is expected as
        // static_cast<uint32_t>(-7).
        uint32_t lastError;
    } cases[] = {
        {"all done, ascending order", {{2, {0}, 22}, {1, {0}, 11}}, {0, 0}, {1, 2}, 22},
        {"stop and call again runs the same action first",
         {{1, {0}, 11}, {2, {1, 1, 0}, 22}, {3, {0}, 33}},
         {1, 1, 0},
         {1, 2, 2, 2, 3},
         33},
        {"a failure restarts from the first action",
         {{1, {0}, 11}, {2, {2, 0}, 22}, {3, {0}, 33}},
         {2, 0},
         {1, 2, 1, 2, 3},
         33},
        {"another result moves on without an error code", {{1, {0}, 11}, {2, {9}, 22}}, {0}, {1, 2}, 11},
        {"failure at once", {{5, {2}, -7}}, {2, 2}, {5, 5}, static_cast<uint32_t>(-7)},
    };
    // Traced for the restart case: call one runs 1 (done) then 2, which fails, giving 2 and
    // journal 1, 2; call two starts again at 1, then 2 now finishes and 3 follows, giving done and
    // journal 1, 2, 1, 2, 3.
    for (const Case& c : cases) {
        TestAsset asset;
        for (const Action& a : c.actions) asset.add(ACTION_TYPE_EXTRACT, a.sequence, a.answers, a.error);
        uint32_t type = kUntouched, error = kUntouched;
        for (uint32_t expected : c.results) {
            EXPECT_EQ(expected, asset.runNextAction(&type, &error)) << c.name;
        }
        EXPECT_EQ(c.journal, asset.journal) << c.name;
        // Every action here has type ACTION_TYPE_EXTRACT, so this only shows that some action
        // wrote the type.
        EXPECT_EQ(static_cast<uint32_t>(ACTION_TYPE_EXTRACT), type) << c.name;
        EXPECT_EQ(c.lastError, error) << c.name;
    }
}

// The type 0 action at sequence 2 fails after the extract at 1 succeeds; both outputs must come
// from the failing action, not the first one.
TEST(AssetBaseTest, TheTypeOfTheFailingActionIsReported) {
    TestAsset asset;
    asset.add(ACTION_TYPE_EXTRACT, 1, {0});
    asset.add(0, 2, {2}, 5);
    uint32_t type = kUntouched, error = kUntouched;
    EXPECT_EQ(ASSET_STEP_FAILED, asset.runNextAction(&type, &error));
    EXPECT_EQ(0u, type);
    EXPECT_EQ(5u, error);
}

TEST(AssetBaseTest, FinishedActionsAreNotRunAgainAndNullOutputsAreAllowed) {
    TestAsset asset;
    // After the one action finishes, a further call returns done without running it again, so the
    // journal holds two runs, not three.
    asset.add(ACTION_TYPE_EXTRACT, 1, {1, 0});
    EXPECT_EQ(ASSET_STEP_CALL_AGAIN, asset.runNextAction(nullptr, nullptr));
    EXPECT_EQ(ASSET_STEP_DONE, asset.runNextAction(nullptr, nullptr));
    EXPECT_EQ(ASSET_STEP_DONE, asset.runNextAction(nullptr, nullptr));
    EXPECT_EQ((std::vector<uint32_t>{1, 1}), asset.journal);
}

// The third action repeats sequence 2 and replaces the one first filed there, so two actions
// remain; running them calls TestAsset::extract twice and the reported error is 0.
TEST(AssetBaseTest, ActionsReadFromXmlAreFiledBySequenceNumberLaterOnesReplacing) {
    assettest::CaptureLogger log;
    assettest::LoggerScope scope(&log);
    TestAsset asset;
    // Unused in the result, since both locations are given as absolute elements.
    asset.setBaseUrl("b/");
    ASSERT_TRUE(
        asset.initFromXML("<asset><validation_data>v</validation_data><asset_path>a</asset_path>"
                          "<sequence_no>1</sequence_no><asset_size>10</asset_size><actions>"
                          "<action><name>extract</name><sequence_no>2</sequence_no></action>"
                          "<action><name>extract</name><sequence_no>1</sequence_no></action>"
                          "<action><name>extract</name><sequence_no>2</sequence_no></action>"
                          "</actions></asset>"))
        << log.all();
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), asset.keys());
    uint32_t type = kUntouched, error = kUntouched;
    EXPECT_EQ(ASSET_STEP_DONE, asset.runNextAction(&type, &error));
    EXPECT_EQ(2, asset.extractions);
    EXPECT_EQ(static_cast<uint32_t>(ACTION_TYPE_EXTRACT), type);
    EXPECT_EQ(0u, error);
}

// The unknown name unpack at sequence 2 fails the whole read and drops the extract already read at
// 1, so nothing runs and extract is never called.
TEST(AssetBaseTest, AnInvalidActionLeavesNoAction) {
    TestAsset asset;
    EXPECT_FALSE(
        asset.initFromXML("<asset><validation_data>v</validation_data><asset_path>a</asset_path>"
                          "<sequence_no>1</sequence_no><asset_size>10</asset_size><actions>"
                          "<action><name>extract</name><sequence_no>1</sequence_no></action>"
                          "<action><name>unpack</name><sequence_no>2</sequence_no></action>"
                          "</actions></asset>"));
    EXPECT_TRUE(asset.keys().empty());
    EXPECT_EQ(ASSET_STEP_DONE, asset.runNextAction(nullptr, nullptr));
    EXPECT_EQ(0, asset.extractions);
}

}  // namespace
