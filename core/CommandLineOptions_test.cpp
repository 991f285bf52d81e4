// ctest-labels: unit
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/WorkflowManager.h"
#include "core/session/JRXSessionProxy.h"
#include "testing/support/ChildTest.h"
#include "testing/support/CommandOutput.h"
#include "testing/support/TempFolder.h"
#include "ui/ViewMediator.h"

namespace {

// Applies the options of `args` (program path first) to a fresh session and
// reports the fields they decide.
std::string applyAndReport(const std::vector<std::string>& args) {
    // Each call builds a fresh session, mediator and manager, so no case sees the options of an
    // earlier one.
    JRXSessionProxy session;
    ViewMediator mediator;
    WorkflowManager manager;
    // An init failure comes back as text that matches no expected report, so the case fails and
    // shows it.
    if (!manager.init(&session, &mediator)) return "init failed";
    std::vector<char*> argv;
    // The pointers point into the caller's strings and stay valid while `args` lives. The
    // const_cast is there only because parseCommandLine takes char**, and the trailing null
    // mirrors the argv that main receives.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    session.parseCommandLine(static_cast<int>(args.size()), argv.data());
    manager.applyCommandLineOptions();
    std::ostringstream out;
    // The fields are written in the same order and form as base() builds them; bools print as 1 or
    // 0.
    out << "mode=" << session.runMode << " silent=" << session.silent << " repair=" << session.repair
        << " auto=" << session.autoUpdate << " launch=" << session.shouldLaunchSld
        << " ignore=" << session.ignoreJrxLock << " state=" << session.workflowState
        << " xml=" << session.applicationXmlPath;
    // Stops the manager's threads before the session and mediator they use go out of scope.
    manager.stopThreads();
    return out.str();
}

// Builds an expected report. The default flags are those of a run with no options: base(3, true,
// 5) gives "mode=3 silent=1 repair=0 auto=0 launch=1 ignore=0 state=5 xml=".
std::string base(int mode, bool silent, int state, const std::string& xml = "",
                 const std::string& flags = "repair=0 auto=0 launch=1 ignore=0") {
    std::ostringstream out;
    out << "mode=" << mode << " silent=" << silent << " " << flags << " state=" << state << " xml=" << xml;
    return out.str();
}

// These run inside the test binary's own folder: cases without repair or update expect mode 0. The
// state is 1 without silent and 5 with it.
TEST(CommandLineOptionsTest, OptionsAndRunModesFirstMatchWins) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"jrx"}, base(0, false, 1)},
        {{"jrx", "--mode=silent"}, base(0, true, 5)},
        {{"jrx", "--mode=update"}, base(3, true, 5)},
        {{"jrx", "--mode=update", "--autoUpdate=true"}, base(3, true, 5, "", "repair=0 auto=1 launch=1 ignore=0")},
        {{"jrx", "--autoUpdate=yes"}, base(0, false, 1)},
        {{"jrx", "--mode=repair"}, base(4, false, 1, "", "repair=1 auto=0 launch=1 ignore=0")},
        // The first value of a repeated option decides.
        {{"jrx", "--mode=repair", "--mode=update"}, base(4, false, 1, "", "repair=1 auto=0 launch=1 ignore=0")},
        {{"jrx", "--mode=Silent"}, base(0, false, 1)},
        {{"jrx", "--shouldLaunchSLD=false"}, base(0, false, 1, "", "repair=0 auto=0 launch=0 ignore=0")},
        {{"jrx", "--shouldLaunchSLD=False"}, base(0, false, 1)},
        {{"jrx", "--ignoreJRXLock=1"}, base(0, false, 1, "", "repair=0 auto=0 launch=1 ignore=1")},
        {{"jrx", "--ignoreJRXLock=true"}, base(0, false, 1)},
        {{"jrx", "--applicationXmlPath=/tmp/a.xml"}, base(0, false, 1, "/tmp/a.xml")},
    };
    // The joined arguments are attached to a failure message so that it names its case.
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(applyAndReport(c.args), c.expected) << joined;
    }
}

// The options without a session field are not applied, but they stay readable in the parsed
// command line, as the hasKey check shows.
TEST(CommandLineOptionsTest, TextOptionsAreCopied) {
    JRXSessionProxy session;
    ViewMediator mediator;
    WorkflowManager manager;
    ASSERT_TRUE(manager.init(&session, &mediator));
    char a0[] = "jrx", a1[] = "--prvHelperPipeName=pipe1", a2[] = "--workflowId={W}",
         a3[] = "--jrxInstallerWorkflowID={I}", a4[] = "--userGuid=U", a5[] = "--slmInputXmlPath=/tmp/x",
         a6[] = "--sldPipeName=kept", a7[] = "--unknown=1";
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, nullptr};
    // The count is 8: it leaves out the trailing null.
    session.parseCommandLine(8, argv);
    manager.applyCommandLineOptions();
    EXPECT_EQ(session.prvHelperPipeName, "pipe1");
    EXPECT_EQ(session.workflowId, "{W}");
    EXPECT_EQ(session.jrxInstallerWorkflowID, "{I}");
    EXPECT_EQ(session.userGuid, "U");
    EXPECT_EQ(session.slmInputXmlPath, "/tmp/x");
    EXPECT_TRUE(session.commandLine.hasKey("sldPipeName"));
    manager.stopThreads();
}

// The media beside the bundle decide the run mode. The folder that holds the
// program is found from the executable, so each case runs a copy of this test
// program inside a bundle of its own.
JRX_CHILD_TEST(CommandLineOptionsChild, Report) {
    // The parent passes the options in this variable, separated by newlines, and the program path
    // "jrx" is put in front of them.
    const char* args = getenv("JRX_OPTIONS_CHILD_ARGS");
    ASSERT_NE(args, nullptr);
    std::vector<std::string> list{"jrx"};
    std::stringstream s(args);
    std::string a;
    while (std::getline(s, a, '\n')) list.push_back(a);
    // The parent looks for this "RESULT " line in the child's output.
    std::printf("RESULT %s\n", applyAndReport(list).c_str());
}

// Copies the running test binary, read through /proc/<pid>/exe, into
// <folder>/JRX.app/Contents/MacOS, then runs only the child test from that copy.
std::string runInBundle(const std::string& folder, const std::string& args) {
    const std::string macos = folder + "/JRX.app/Contents/MacOS";
    if (system(("mkdir -p '" + macos + "' && cp /proc/" + std::to_string(getpid()) + "/exe '" + macos + "/jrx_test'")
                   .c_str()) != 0) {
        return "copy failed";
    }
    const char* const test = "CommandLineOptionsChild.Report";
    // The options go in as one single-quoted value; a case with several options would need
    // newlines between them, since the child splits on '\n'.
    const std::string command = testsupport::childTestEnvironment(test) + " JRX_OPTIONS_CHILD_ARGS='" + args + "' '" +
                                macos + "/jrx_test' " + testsupport::childTestFilter(test) + " 2>&1";
    const std::string out = testsupport::commandOutput(command);
    const size_t at = out.find("RESULT ");
    // Without a RESULT line the whole child output is returned, so the failure shows it. Otherwise
    // the text after the 7 characters of "RESULT " runs up to the end of that line.
    if (at == std::string::npos) return out;
    return out.substr(at + 7, out.find('\n', at) - at - 7);
}

TEST(CommandLineOptionsTest, MediaBesideTheBundle) {
    const testsupport::TempFolder folder("jrx-options", "/tmp");
    const std::string dir = folder.path();
    ASSERT_FALSE(dir.empty());
    struct Case {
        const char* name;
        bool packages, payloads;
        std::string args;
        std::string expected;
    } cases[] = {
        {"esd", true, false, "--applicationXmlPath=/tmp/given.xml", ""},
        {"media", true, true, "", base(2, false, 1)},
        {"payloadsOnly", false, true, "", base(0, false, 1)},
        {"updateWins", true, true, "--mode=update", base(3, true, 5)},
    };
    // Set here because the path depends on the temporary folder. It checks that ESD mode replaces
    // the given /tmp/given.xml.
    cases[0].expected = base(1, false, 1, dir + "/esd/packages/ApplicationInfo.xml");
    for (const Case& c : cases) {
        const std::string folder = dir + "/" + c.name;
        // Each case gets its own subfolder, so the media folders of one case never show up in
        // another.
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        if (c.packages) mkdir((folder + "/packages").c_str(), 0755);
        if (c.payloads) mkdir((folder + "/payloads").c_str(), 0755);
        // Both folders give mode 2, payloads alone give mode 0, and "--mode=update" gives mode 3
        // despite the media.
        EXPECT_EQ(runInBundle(folder, c.args), c.expected) << c.name;
    }
}

}  // namespace
