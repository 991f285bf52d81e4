// Test support: what another process shows on an X server, seen and driven
// from outside as a user would. Lists the viewable top-level windows, saves
// what the screen shows of them as PNG files (ScreenRecorder: one file each
// time the picture changes, at most one every half second while the same
// windows stay up and more than a few pixels changed, always the first and
// the last picture of each set of windows; a window is saved only once it
// has been drawn, or once it has stayed undrawn for kDrawWaitMs), gives a
// window the keyboard focus and types into it, and moves the pointer,
// through the XTEST extension; tells which cursor the screen shows (XFIXES);
// sets the display's resources as a login's xrdb does. Header only; needs
// X11, Xtst and zlib, and Xfixes for cursorName().
//
// Threads: ScreenRecorder watches on its own thread with its own connection;
// the free functions use the connection they are given.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace testsupport {

struct TopWindow {
    Window id = 0;
    std::string name;  // WM_NAME; empty when the window has none
    int x = 0, y = 0, width = 0, height = 0;
};

// The viewable top-level windows, bottom first.
inline std::vector<TopWindow> viewableWindows(Display* display) {
    std::vector<TopWindow> out;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable || a.c_class == InputOnly)
            continue;
        TopWindow w;
        w.id = children[i];
        w.x = a.x;
        w.y = a.y;
        w.width = a.width;
        w.height = a.height;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            w.name = name;
            XFree(name);
        }
        out.push_back(w);
    }
    if (children) XFree(children);
    return out;
}

// The window named `title`, when one is viewable.
inline bool findWindow(Display* display, const std::string& title, TopWindow* found = nullptr) {
    for (const TopWindow& w : viewableWindows(display))
        if (w.name == title) {
            if (found) *found = w;
            return true;
        }
    return false;
}

// Writes an 8-bit RGB picture (rows top first, 3 bytes a pixel) as a PNG file.
inline bool writePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        const auto row = rgb.begin() + static_cast<long>(y) * width * 3;
        raw.insert(raw.end(), row, row + width * 3);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
    packed.resize(packedSize);

    std::string file("\x89PNG\r\n\x1a\n", 8);
    auto u32 = [](std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
    };
    auto chunk = [&](const char* type, const std::string& data) {
        u32(file, static_cast<uint32_t>(data.size()));
        const std::string body = std::string(type, 4) + data;
        file += body;
        u32(file, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header;
    u32(header, static_cast<uint32_t>(width));
    u32(header, static_cast<uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    chunk("IHDR", header);
    chunk("IDAT", std::string(packed.begin(), packed.end()));
    chunk("IEND", "");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// A picture of the screen's rectangle, 3 bytes a pixel.
inline bool grab(Display* display, int x, int y, int width, int height, std::vector<unsigned char>& rgb) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    size_t i = 0;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            rgb[i++] = static_cast<unsigned char>((p & image->red_mask) >> 16);
            rgb[i++] = static_cast<unsigned char>((p & image->green_mask) >> 8);
            rgb[i++] = static_cast<unsigned char>(p & image->blue_mask);
        }
    XDestroyImage(image);
    return true;
}

// Whether the window has been drawn: a window just mapped or enlarged is
// black until it is, and its lower right corner is the last part to show.
inline bool drawn(Display* display, const TopWindow& w) {
    const int side = std::min(24, std::min(w.width, w.height));
    std::vector<unsigned char> rgb;
    if (side <= 0 || !grab(display, w.x + w.width - side, w.y + w.height - side, side, side, rgb)) return false;
    for (unsigned char c : rgb)
        if (c != 0) return true;
    return false;
}

// Windows come and go while they are looked at: an X error (a window gone
// between two requests) makes a request fail instead of ending the program.
inline void tolerateXErrors() {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

// Gives `window` the keyboard focus (there is no window manager to do it)
// and types `keys` into it: each entry a key symbol, pressed and released,
// with Shift where the symbol needs it.
inline bool typeKeys(Display* display, Window window, const std::vector<KeySym>& keys) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (KeySym sym : keys) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (!code) return false;
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
        if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

// Moves the pointer to the point (x, y) of the screen, as the mouse would.
inline bool movePointer(Display* display, int x, int y) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XSync(display, False);
    return true;
}

// The name of the cursor the screen shows now: the cursor library names
// each cursor it loads from a cursor theme's file; a cursor of the X
// server's own cursor font has none (empty).
inline std::string cursorName(Display* display) {
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XFixesQueryExtension(display, &event, &error) || !XFixesQueryVersion(display, &major, &minor) || major < 2)
        return "";
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (!cursor) return "";
    const std::string name = cursor->name ? cursor->name : "";
    XFree(cursor);
    return name;
}

// Replaces the display's resources (the property of its first screen's
// root window that a login's xrdb sets from the user's ~/.Xresources);
// clients read them when they connect.
inline void setResources(Display* display, const std::string& text) {
    XChangeProperty(display, RootWindow(display, 0), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display, False);
}

// The key symbols of plain ASCII text.
inline std::vector<KeySym> textKeys(const std::string& text) {
    std::vector<KeySym> keys;
    for (unsigned char c : text) keys.push_back(static_cast<KeySym>(c));  // Latin-1 symbols equal their codes
    return keys;
}

// Watches the X server on its own connection and saves what the screen shows
// of its viewable windows into `folder` as "<NN>-<what>.png", where <what>
// names the windows (their names, or their sizes when unnamed).
class ScreenRecorder {
public:
    // How long a set of windows may stay undrawn (black) before it is saved
    // as it is.
    static constexpr int kDrawWaitMs = 3000;

    ScreenRecorder(const std::string& display, const std::string& folder) : folder_(folder) {
        mkdir(folder.c_str(), 0755);
        tolerateXErrors();
        connection_ = XOpenDisplay(display.c_str());
        if (connection_) thread_ = std::thread([this] { watch(); });
    }
    ~ScreenRecorder() { stop(); }
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    bool ok() const { return connection_ != nullptr; }

    // Ends the watch (the last picture is saved) and closes the connection.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_) XCloseDisplay(connection_);
        connection_ = nullptr;
    }

    // Saves what the screen shows now, through the caller's connection (for
    // a screen the caller knows is drawn); false when no window is up.
    bool saveNow(Display* display) {
        Frame frame;
        if (!capture(display, frame)) return false;
        save(frame);
        return true;
    }

    // The files saved so far, in order.
    std::vector<std::string> files() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return files_;
    }

    // How many times the watch has looked at the screen so far.
    int rounds() const { return rounds_.load(); }

    // Whether a picture of windows whose description holds `what` was saved.
    bool saw(const std::string& what) const {
        for (const std::string& f : files())
            if (f.find(what) != std::string::npos) return true;
        return false;
    }

private:
    struct Frame {
        std::string what;
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        bool drawn = true;  // every window in it has been drawn
    };

    // Whether more than a few pixels differ: a text cursor blinking is no
    // change of the screen.
    static bool changed(const Frame& a, const Frame& b) {
        if (a.width != b.width || a.height != b.height) return true;
        size_t differing = 0;
        for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
            if ((a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) &&
                ++differing > 24)
                return true;
        return false;
    }

    static std::string describe(const std::vector<TopWindow>& windows) {
        std::string what;
        for (const TopWindow& w : windows) {
            std::string part = w.name.empty() ? std::to_string(w.width) + "x" + std::to_string(w.height) : w.name;
            for (char& c : part)
                if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
            what += (what.empty() ? "" : "+") + part;
        }
        return what;
    }

    void save(const Frame& frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        char number[16];
        std::snprintf(number, sizeof number, "%02d", ++count_);
        const std::string path = folder_ + "/" + number + "-" + frame.what + ".png";
        if (writePng(path, frame.width, frame.height, frame.rgb)) files_.push_back(path);
    }

    // What the screen shows of the windows now, through `display`; false when
    // no window is up.
    static bool capture(Display* display, Frame& frame) {
        const std::vector<TopWindow> windows = viewableWindows(display);
        if (windows.empty()) return false;
        int left = windows[0].x, top = windows[0].y, right = left, bottom = top;
        for (const TopWindow& w : windows) {
            left = std::min(left, w.x);
            top = std::min(top, w.y);
            right = std::max(right, w.x + w.width);
            bottom = std::max(bottom, w.y + w.height);
        }
        left = std::max(left, 0);
        top = std::max(top, 0);
        frame.what = describe(windows);
        frame.drawn = true;
        for (const TopWindow& w : windows) frame.drawn = frame.drawn && drawn(display, w);
        frame.width = right - left;
        frame.height = bottom - top;
        return frame.width > 0 && frame.height > 0 && grab(display, left, top, frame.width, frame.height, frame.rgb);
    }

    void watch() {
        using Clock = std::chrono::steady_clock;
        Frame saved, pending;
        bool hasPending = false, waiting = false;
        Clock::time_point savedAt, undrawnSince;
        auto flush = [&] {
            if (hasPending && (pending.what != saved.what || changed(pending, saved))) {
                save(pending);
                saved = pending;
            }
            hasPending = false;
        };
        while (!stopping_) {
            Frame frame;
            const bool seen = capture(connection_, frame);
            // A window just mapped or enlarged is black until it is drawn:
            // that picture is not what the user sees a moment later.
            if (seen && !frame.drawn) {
                if (!waiting) undrawnSince = Clock::now();
                waiting = true;
            } else {
                waiting = false;
            }
            if (!seen) {
                flush();
            } else if (waiting && Clock::now() - undrawnSince < std::chrono::milliseconds(kDrawWaitMs)) {
                // Not yet drawn: looked at again next round.
            } else if (frame.what != saved.what) {
                flush();
                save(frame);
                saved = frame;
                savedAt = Clock::now();
            } else if (!changed(frame, saved)) {
                hasPending = false;
            } else if (Clock::now() - savedAt >= std::chrono::milliseconds(500)) {
                save(frame);
                saved = frame;
                savedAt = Clock::now();
                hasPending = false;
            } else {
                pending = frame;
                hasPending = true;
            }
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        flush();
    }

    std::string folder_;
    Display* connection_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> rounds_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> files_;
    int count_ = 0;
};

}  // namespace testsupport
