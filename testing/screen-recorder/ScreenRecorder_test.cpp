// ctest-labels: gui
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/TempFolder.h"
#include "testing/support/XvfbServer.h"
// Last: the X headers define macros that other headers use as names.
#include "testing/support/XScreens.h"

namespace {

using testsupport::ScreenRecorder;

// The RGB bytes of a PNG file as writePng writes it (8-bit RGB, one IDAT
// chunk, no filter); empty when it is not one.
std::vector<unsigned char> pixelsOf(const std::string& path) {
    const std::string file = testsupport::readFile(path);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(file[at + i]);
        return v;
    };
    if (file.size() < 33 || file.compare(12, 4, "IHDR") != 0) return {};
    const uint32_t width = u32(16), height = u32(20);
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = u32(at);
        if (file.compare(at + 4, 4, "IDAT") == 0 && at + 8 + length <= file.size()) {
            std::vector<unsigned char> raw(static_cast<size_t>(height) * (width * 3 + 1));
            uLongf size = static_cast<uLongf>(raw.size());
            if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(file.data() + at + 8), length) != Z_OK ||
                size != raw.size())
                return {};
            std::vector<unsigned char> rgb;
            for (uint32_t y = 0; y < height; ++y) {
                const auto row = raw.begin() + static_cast<long>(y) * (width * 3 + 1) + 1;
                rgb.insert(rgb.end(), row, row + width * 3);
            }
            return rgb;
        }
        at += 12 + length;
    }
    return {};
}

bool allBlack(const std::vector<unsigned char>& rgb) {
    for (unsigned char c : rgb)
        if (c != 0) return false;
    return true;
}

bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A window with no background of its own shows black until its program
// draws it, as a toolkit's window just mapped does.
Window undrawnWindow(Display* display, const char* name, int x, int y) {
    XSetWindowAttributes attributes;
    attributes.background_pixmap = None;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, 300, 200, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixmap, &attributes);
    XStoreName(display, window, name);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

// The first picture of a window is the window as drawn, not the black frame
// it shows before; a window that is never drawn is still saved, once the
// wait for it is over.
TEST(ScreenRecorderTest, SavesAWindowOnceItHasBeenDrawn) {
    if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    testsupport::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    testsupport::TempFolder folder("screens");
    ASSERT_FALSE(folder.path().empty());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(nullptr, display);

    const Window window = undrawnWindow(display, "drawn-later", 20, 20);
    testsupport::TopWindow shown;
    ASSERT_TRUE(testsupport::findWindow(display, "drawn-later", &shown));
    ASSERT_FALSE(testsupport::drawn(display, shown)) << "the window shows something before it is drawn";

    ScreenRecorder recorder(server.display(), folder.path());
    ASSERT_TRUE(recorder.ok());
    // The recorder looks at the undrawn window several times and saves nothing.
    ASSERT_TRUE(waitFor([&] { return recorder.rounds() >= 5; }));
    EXPECT_EQ(0u, recorder.files().size());

    XSetWindowBackground(display, window, WhitePixel(display, DefaultScreen(display)));
    XClearWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(waitFor([&] { return recorder.saw("drawn-later"); }));

    // Another window that nobody draws: saved anyway once the wait is over.
    const auto mapped = std::chrono::steady_clock::now();
    undrawnWindow(display, "never-drawn", 400, 300);
    ASSERT_TRUE(waitFor([&] { return recorder.saw("never-drawn"); }));
    EXPECT_GE(std::chrono::steady_clock::now() - mapped, std::chrono::milliseconds(ScreenRecorder::kDrawWaitMs));
    recorder.stop();
    XCloseDisplay(display);

    const std::vector<std::string> files = recorder.files();
    ASSERT_GE(files.size(), 2u);
    const std::vector<unsigned char> first = pixelsOf(files[0]);
    ASSERT_FALSE(first.empty()) << files[0];
    EXPECT_FALSE(allBlack(first)) << files[0] << " is a black frame";
    EXPECT_NE(std::string::npos, files[0].find("drawn-later")) << files[0];
}

}  // namespace
