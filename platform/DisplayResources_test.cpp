// ctest-labels: gui
// The display's resources as the window takes them: directive lines are
// dropped wherever they stand, the rest kept; on a private X server whose
// resources include a FIFO and name a cursor theme of links and FIFOs by a
// path, the X library's lookups and the cursor library's loads open none of
// them, take the other resources as they are and the cursor theme by the
// system's name.
#include "platform/DisplayResources.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/support/TempFolder.h"
#include "testing/support/TrapFolder.h"
#include "testing/support/XvfbServer.h"
// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xresource.h>
#include "testing/support/XScreens.h"

namespace {

using platform::DisplayResources;

struct FilterCase {
    const char* name;
    const char* text;
    const char* kept;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectiveFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DirectiveFilterTest, KeepsAllButTheDirectiveLines) {
    EXPECT_EQ(DisplayResources::withoutDirectives(GetParam().text), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectiveFilterTest,
    ::testing::Values(FilterCase{"Empty", "", ""},
                      FilterCase{"NoDirective", "Xft.dpi: 96\n*background: grey\n", "Xft.dpi: 96\n*background: grey\n"},
                      FilterCase{"Include", "Xft.dpi: 96\n#include \"/etc/shadow\"\nXft.rgba: rgb\n",
                                 "Xft.dpi: 96\n\nXft.rgba: rgb\n"},
                      FilterCase{"FirstLine", "#include \"fifo\"\nXft.dpi: 96", "\nXft.dpi: 96"},
                      FilterCase{"LastLineWithoutNewline", "Xft.dpi: 96\n#include \"fifo\"", "Xft.dpi: 96\n"},
                      FilterCase{"AfterSpacesAndTabs", " \t #include \"fifo\"\n", "\n"},
                      FilterCase{"AnyDirective", "#define X 1\n#\n", "\n\n"},
                      FilterCase{"InsideAValue", "a.b: #include \"fifo\"\n", "a.b: #include \"fifo\"\n"},
                      FilterCase{"Comment", "! #include \"fifo\"\n", "! #include \"fifo\"\n"},
                      FilterCase{"BlankLines", "\n \n\t\n", "\n \n\t\n"}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Resources as a hostile user's login would leave them: the cursor theme
// named by a path into a folder of the user's (up from whichever icon folder
// the cursor library tries), by every kind of entry; an include of a FIFO.
TEST(DisplayResourcesTest, NoFileTheResourcesNameIsOpened) {
    if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
    testsupport::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    testsupport::TempFolder folder{"resources"};
    testsupport::TrapFolder trap(folder.path() + "/user");
    testsupport::plantCursorTheme(trap, "theme");
    trap.addFifo("included");
    ASSERT_TRUE(trap.ok());
    const std::string theme = "../../../../../../../.." + trap.path() + "/theme";
    Display* user = XOpenDisplay(server.display().c_str());
    ASSERT_NE(user, nullptr);
    testsupport::setResources(user, "*theme: " + theme + "\nXcursor*theme: " + theme + "\n?.theme: " + theme +
                                        "\nXcursor.theme: " + theme + "\nXcursor.size: 32\nXft.dpi: 123\n#include \"" +
                                        trap.path() + "/included\"\n");
    XCloseDisplay(user);
    ASSERT_TRUE(trap.start());

    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    DisplayResources::take(display);
    const char* dpi = XGetDefault(display, "Xft", "dpi");
    EXPECT_STREQ(dpi ? dpi : "(none)", "123");
    EXPECT_EQ(XcursorGetDefaultSize(display), 32);
    const char* named = XcursorGetTheme(display);
    EXPECT_STREQ(named ? named : "(none)", DisplayResources::kCursorTheme);
    for (const char* cursor : {"text", "pointer", "left_ptr", "watch"}) {
        const Cursor loaded = XcursorLibraryLoadCursor(display, cursor);
        if (loaded) XFreeCursor(display, loaded);
    }
    XSync(display, False);
    XrmDatabase database = XrmGetDatabase(display);
    XCloseDisplay(display);
    XrmDestroyDatabase(database);
    EXPECT_TRUE(trap.opened().empty()) << "opened: " << ::testing::PrintToString(trap.opened());
}

}  // namespace
