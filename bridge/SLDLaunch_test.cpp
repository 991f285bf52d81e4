// The argument lists of the relaunch and of the desktop application's (or the
// manager host's) launch, golden for each case, on a recording environment.
#include "bridge/SLDLaunch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/session/JRXSessionProxy.h"
#include "testing/support/TempFolder.h"
#include "util/SpecialFolderId.h"

namespace {

using List = std::vector<std::string>;

// Replaces every system query with fixed answers and records the last launch instead of starting a
// process, so the expected lists can be exact.
class RecordingEnvironment : public SLDLaunch::Environment {
public:
    bool isSldcSupported() override { return sldc; }
    bool getSpecialFolder(int id, std::string& path) override {
        // Knows only the three folders the code under test asks for; any other id fails, as an
        // unknown folder would.
        if (id == kSpecialFolderSkyloomUtilities)
            path = "/root/Applications/Utilities/Tarvo Skyloom/";
        else if (id == kSpecialFolderLocalVexapp)
            path = "/root/Library/Application Support/Tarvo/QUIL/Vexapp";
        else if (id == kSpecialFolderTemporary)
            path = "/tmp";
        else
            return false;
        return true;
    }
    // Counts calls, so the n-th GUID of a test is GUID-n. The fixture is rebuilt for each test,
    // which restarts the count.
    std::string newGuid() override { return "GUID-" + std::to_string(++guids); }
    std::string workflowId(int kind) override { return kind == 1 ? "{WID-1}" : "{WID-2}"; }
    bool getProductInfoXmlPath(std::string& path) override {
        // Empty until customise sets it, so product information counts as absent by default.
        if (productInfo.empty()) return false;
        path = productInfo;
        return true;
    }
    bool launch(const std::string& path, const List& args) override {
        launchedPath = path;
        launchedArgs = args;
        return launches;
    }

    bool sldc = true;
    bool launches = true;
    int guids = 0;
    std::string productInfo;
    std::string launchedPath;
    List launchedArgs;
};

// Holds pointers into the strings of list, so list must outlive the result. The result is
// null-terminated like a real argv.
std::vector<const char*> argv(const List& list) {
    std::vector<const char*> out;
    for (const std::string& s : list) out.push_back(s.c_str());
    out.push_back(nullptr);
    return out;
}

class SLDLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::TempFolder::make("jrx-sldlaunch", "/tmp");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { testsupport::TempFolder::remove(dir); }

    List relaunch(const List& args) {
        List out;
        std::vector<const char*> v = argv(args);
        EXPECT_TRUE(SLDLaunch::buildUpdateModeArguments(&session, static_cast<int>(args.size()), v.data(), out, env));
        return out;
    }
    // Expects a successful launch and returns what the environment recorded rather than what was
    // built.
    List launch(const List& args) {
        std::vector<const char*> v = argv(args);
        EXPECT_EQ(SLDLaunch::launchSLDCInSLMMode(&session, static_cast<int>(args.size()), v.data(), env), 1);
        return env.launchedArgs;
    }
    // Writes product information with a SAP code and an applet version, which makes the relaunch
    // list add --slmInputXmlPath.
    void customise() {
        env.productInfo = dir + "/productInfo.xml";
        std::ofstream(env.productInfo) << "<product_info><SAPCode>SKYP</SAPCode><productVersion>1.0</productVersion>"
                                          "<appletVersion>2.0</appletVersion></product_info>";
    }

    std::string dir;
    JRXSessionProxy session;
    RecordingEnvironment env;
};

TEST_F(SLDLaunchTest, RelaunchList) {
    List plain = relaunch({"/b/JRX.app/Contents/MacOS/jrx", "--mode=silent"});
    // GUID-1 names the pipe. No input XML path follows because the product information is not yet
    // customised.
    EXPECT_EQ(plain, (List{"/b/JRX.app/Contents/MacOS/jrx", "--mode=silent", "--shouldLaunchSLD=false",
                           "--prvHelperPipeName=GUID-1", "--workflowId={WID-1}", "--jrxInstallerWorkflowID={WID-2}"}));
    EXPECT_EQ(session.runMode.load(), JRXRunMode::LEGACY);

    customise();
    List update = relaunch({"/b/jrx", "--mode=update", "--mode=update2"});
    // GUID-2 goes to the pipe and GUID-3 to the input XML under the recorded temporary folder
    // /tmp.
    EXPECT_EQ(update, (List{"/b/jrx", "--mode=update", "--mode=update2", "--shouldLaunchSLD=false",
                            "--prvHelperPipeName=GUID-2", "--workflowId={WID-1}", "--jrxInstallerWorkflowID={WID-2}",
                            "--slmInputXmlPath=/tmp/GUID-3"}));
    EXPECT_EQ(session.runMode.load(), JRXRunMode::AUTO_UPDATE);

    // The update option counts in any place, even that of the program.
    JRXSessionProxy other;
    List out;
    const char* first[] = {"--mode=update", nullptr};
    SLDLaunch::buildUpdateModeArguments(&other, 1, first, out, env);
    EXPECT_EQ(other.runMode.load(), JRXRunMode::AUTO_UPDATE);
    EXPECT_EQ(out[0], "--mode=update");
}

TEST_F(SLDLaunchTest, DesktopApplicationLaunchLists) {
    // The relaunch list of "--mode=update" with customised product information.
    customise();
    // The session's own product information supplies the SAP code. The environment's file only
    // decides the relaunch's input XML argument.
    session.productInfo.initialize(env.productInfo, true);
    List relaunched = relaunch({"/b/jrx", "--mode=update"});
    // The relaunch list becomes argv. Its --prvHelperPipeName, --workflowId and --slmInputXmlPath
    // turn into --helperBridgeName, --jrxWorkflowID and --inputXmlPath, and then every option is
    // passed on in key order, from jrxInstallerWorkflowID to workflowId.
    List launched = launch(relaunched);
    EXPECT_EQ(env.launchedPath, "/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS/Skyloom");
    EXPECT_EQ(launched, (List{"--appletID=AppsPanel_BL", "--mode=JRX", "--helperBridgeName=GUID-1", "--sapCodeJrx=SKYP",
                              "--jrxWorkflowID={WID-1}", "--inputXmlPath=/tmp/GUID-2",
                              "--jrxInstallerWorkflowID={WID-2}", "--mode=update", "--prvHelperPipeName=GUID-1",
                              "--shouldLaunchSLD=false", "--slmInputXmlPath=/tmp/GUID-2", "--workflowId={WID-1}"}));

    // The third case expects the parser to keep the first --a value and to drop entries without
    // the --key=value form, with an empty key or with an empty value.
    struct Case {
        const char* what;
        List args;
        List expected;
    } cases[] = {
        {"no input XML",
         {"/b/jrx", "--workflowId=W"},
         {"--appletVersion=1.0", "--mode=JRX", "--sapCodeJrx=SKYP", "--jrxWorkflowID=W", "--workflowId=W"}},
        {"input XML passed through",
         {"/b/jrx", "--inputXmlPath=/x.xml", "--zeta=1"},
         {"--appletID=AppsPanel_BL", "--mode=JRX", "--sapCodeJrx=SKYP", "--inputXmlPath=/x.xml", "--zeta=1"}},
        {"an option twice keeps its first value",
         {"/b/jrx", "--a=1", "--a=2", "-psn_0_1", "plain", "--=x", "--b="},
         {"--appletVersion=1.0", "--mode=JRX", "--sapCodeJrx=SKYP", "--a=1"}},
    };
    // Every case relies on the session still holding the SAP code set above; --workflowId is both
    // used and passed on.
    for (const Case& c : cases) EXPECT_EQ(launch(c.args), c.expected) << c.what;
}

TEST_F(SLDLaunchTest, ManagerHostLaunchListsOnOlderSystems) {
    // Without SLDC the fixed list starts with the manager host's applet and workflow, and
    // replaceFirst never rewrites it.
    env.sldc = false;
    // --slmInputXmlPath=/tmp/I becomes the first --inputXmlPath, and the passthrough adds
    // --inputXmlPath=/x as a second one. No SAP code appears because this session's product
    // information was never initialised.
    EXPECT_EQ(launch({"/b/jrx", "--prvHelperPipeName=P", "--slmInputXmlPath=/tmp/I", "--inputXmlPath=/x"}),
              (List{"--appletID=SLM_UI", "--workflow=SLM_workflow_launch", "--appletVersion=1.0", "--mode=JRX",
                    "--helperBridgeName=P", "--inputXmlPath=/tmp/I", "--inputXmlPath=/x", "--prvHelperPipeName=P",
                    "--slmInputXmlPath=/tmp/I"}));
    EXPECT_EQ(env.launchedPath,
              "/root/Library/Application Support/Tarvo/QUIL/Vexapp/core/Pravik.app/Contents/MacOS/Vexapp");
}

TEST_F(SLDLaunchTest, FailedLaunchAnswersZero) {
    env.launches = false;
    const char* args[] = {"/b/jrx", nullptr};
    // The launch is attempted and recorded, but its false answer gives status 0.
    EXPECT_EQ(SLDLaunch::launchSLDCInSLMMode(&session, 1, args, env), 0);
    // Without a known folder nothing is started.
    class NoFolders : public RecordingEnvironment {
        bool getSpecialFolder(int, std::string&) override { return false; }
    } none;
    // A null session is accepted as well. launchedPath staying empty shows that the environment's
    // launch was never reached.
    EXPECT_EQ(SLDLaunch::launchSLDCInSLMMode(nullptr, 1, args, none), 0);
    EXPECT_TRUE(none.launchedPath.empty());
}

}  // namespace
