/*
 * Checks which action elements the factory turns into actions, what each refusal logs, how data
 * pairs are read and how an extract action maps an asset's extract result. The fixture captures
 * log lines, which are matched as level, space, tag, bar and message; the level reads 40 for warn
 * and 50 for error, matching the calls in ActionFactory and ActionBase.
 */
#include "pdm/assets/ActionFactory.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pdm/assets/AssetTestSupport.h"
#include "pdm/assets/BinaryAsset.h"
#include "pdm/assets/CompressedAssetBase.h"
#include "pdm/assets/ExtractAction.h"

namespace {

using namespace tarvo::PackageDownloadManager;
using assettest::CaptureLogger;
using assettest::LoggerScope;

// An extract action whose read data can be looked at.
class InspectExtract : public ExtractAction {
public:
    // Copies the protected data out in iteration order so whole lists of pairs can be compared.
    std::vector<std::pair<std::string, std::string>> pairs() const {
        return std::vector<std::pair<std::string, std::string>>(data.begin(), data.end());
    }
};

// A compressed asset whose extract answers what the test says.
class AnswerAsset : public CompressedAssetBase {
public:
    explicit AnswerAsset(uint32_t answer_) : CompressedAssetBase(ASSET_TYPE_ZIP), answer(answer_) {}
    uint32_t extract() override {
        // Counting calls lets a test check that execute calls extract exactly once.
        ++calls;
        return answer;
    }
    uint32_t answer;
    int calls = 0;
};

class ActionFactoryTest : public ::testing::Test {
protected:
    CaptureLogger log;
    LoggerScope scope{&log};
    ActionFactory factory;
};

TEST_F(ActionFactoryTest, ExtractWithSequenceNumberOnlyMakesAnExtractActionWithoutData) {
    const std::string xml = "<action><name>extract</name><sequence_no>1</sequence_no></action>";
    std::unique_ptr<ActionBase> action = factory.create(xml);
    ASSERT_NE(nullptr, action);
    EXPECT_NE(nullptr, dynamic_cast<ExtractAction*>(action.get()));
    EXPECT_EQ(1u, action->getSequenceNumber());
    EXPECT_EQ(ACTION_TYPE_EXTRACT, action->getType());
    EXPECT_EQ(0, action->getErrorCode());
    // The factory's action gives no access to data, so an InspectExtract reads the same XML to
    // show that no action_data means no pairs.
    InspectExtract inspect;
    ASSERT_TRUE(inspect.initFromXML(xml));
    EXPECT_TRUE(inspect.pairs().empty());
    // A successful create logs nothing.
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(ActionFactoryTest, BadActionElementsGiveNoActionWithTheirMessages) {
    struct Case {
        const char* xml;
        const char* message;  // null: nothing logged
    } cases[] = {
        {"<action><name>extract</name><sequence_no>1</sequence_no>", nullptr},
        {"<action><sequence_no>1</sequence_no></action>", nullptr},
        {"<action><name>Extract</name><sequence_no>1</sequence_no></action>",
         "50 |The action name Extract does not correspond to any action type"},
        {"<action><name>copy</name><type>x</type><sequence_no>1</sequence_no></action>",
         "50 |The action name copy does not correspond to any action type"},
        {"<action><name>extract</name></action>", "40 Action|Sequence number could not be determined for action"},
        {"<action><name>extract</name><sequence_no>0</sequence_no></action>",
         "40 Action|Invalid sequence number specified for action"},
        {"<action><name>extract</name><sequence_no>none</sequence_no></action>",
         "40 Action|Invalid sequence number specified for action"},
        {"<action><name>extract</name><sequence_no>-1</sequence_no></action>",
         "40 Action|Invalid sequence number specified for action"},
        {"<action><name>extract</name><sequence_no>4294967297</sequence_no></action>",
         "40 Action|Invalid sequence number specified for action"},
    };
    // Unclosed XML and a missing name are refused silently; an unknown or differently cased name
    // logs one error; a bad sequence number logs ActionBase's warning and then the factory's.
    for (const Case& c : cases) {
        // Lines are cleared per case so each check sees only that case's output.
        log.lines.clear();
        EXPECT_EQ(nullptr, factory.create(c.xml)) << c.xml;
        if (c.message == nullptr) {
            EXPECT_TRUE(log.lines.empty()) << c.xml << "\n" << log.all();
            continue;
        }
        EXPECT_TRUE(log.has(c.message)) << c.xml << "\n" << log.all();
        // Only messages tagged Action come from initFromXML, and only those cases must also carry
        // the factory's initialization warning.
        const bool initFailed = std::string(c.message).find("Action|") != std::string::npos;
        EXPECT_EQ(initFailed, log.has("40 |The action initialization failed")) << c.xml;
    }
}

TEST_F(ActionFactoryTest, DataPairsComeFromKeyAndValueChildrenOnly) {
    // Attributes give no pairs; repeated keys stay in document order; a missing value gives an
    // empty string; a missing key drops the element; pairs come back sorted by key; with repeated
    // children the first key and first value are expected.
    struct Case {
        const char* data;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"<data><key>k</key><value>v</value></data>", {{"k", "v"}}},
        {"<data key=\"k\" value=\"v\"/>", {}},
        {"<data><key>k</key><value>1</value></data><data><key>k</key><value>2</value></data>",
         {{"k", "1"}, {"k", "2"}}},
        {"<data><key>k</key></data>", {{"k", ""}}},
        {"<data><value>v</value></data>", {}},
        {"<data><key>b</key><value>2</value></data><data><key>a</key><value>1</value></data>",
         {{"a", "1"}, {"b", "2"}}},
        {"<data><key>k</key><key>other</key><value>v</value><value>w</value></data>", {{"k", "v"}}},
    };
    for (const Case& c : cases) {
        // Each case goes into one extract action with sequence number 3; the factory must accept
        // it, and InspectExtract reads the pairs.
        const std::string xml = std::string(
                                    "<action><name>extract</name><sequence_no>3</sequence_no>"
                                    "<action_data>") +
                                c.data + "</action_data></action>";
        ASSERT_NE(nullptr, factory.create(xml)) << xml;
        InspectExtract inspect;
        ASSERT_TRUE(inspect.initFromXML(xml)) << xml;
        EXPECT_EQ(c.pairs, inspect.pairs()) << xml;
        EXPECT_EQ(3u, inspect.getSequenceNumber());
    }
}

TEST_F(ActionFactoryTest, ExtractRunsOnlyOnCompressedAssetsAndPassesTheirResultOn) {
    ExtractAction action;
    // A null asset and a BinaryAsset are both expected to fail.
    EXPECT_EQ(ASSET_STEP_FAILED, action.execute(nullptr));
    BinaryAsset binary;
    EXPECT_EQ(ASSET_STEP_FAILED, action.execute(&binary));

    struct Case {
        uint32_t extractResult;
        uint32_t expected;
    } cases[] = {{0, ASSET_STEP_DONE}, {1, ASSET_STEP_CALL_AGAIN}, {2, ASSET_STEP_FAILED}, {7, ASSET_STEP_DONE}};
    // Results 0, 1 and 2 pass through unchanged, while 7, no known result, is expected to come
    // back as done.
    for (const Case& c : cases) {
        AnswerAsset asset(c.extractResult);
        EXPECT_EQ(c.expected, action.execute(&asset)) << c.extractResult;
        EXPECT_EQ(1, asset.calls);
    }
    // None of these runs leaves an error code.
    EXPECT_EQ(0, action.getErrorCode());
}

TEST(ActionFactoryNoLoggerTest, WorksWithoutALogger) {
    // With no fixture, no capturing logger is set; outcomes must match the logged cases, relying
    // on the null checks before each log call.
    ActionFactory factory;
    EXPECT_EQ(nullptr, factory.create("<action><name>unknown</name><sequence_no>1</sequence_no></action>"));
    EXPECT_EQ(nullptr, factory.create("<action><name>extract</name><sequence_no>0</sequence_no></action>"));
    EXPECT_NE(nullptr, factory.create("<action><name>extract</name><sequence_no>2</sequence_no></action>"));
}

}  // namespace
