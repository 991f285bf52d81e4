// Test support: a settings manager of an X display, as a desktop's settings
// program is one: owns the display's settings selection and publishes
// string settings ("Gtk/Modules", "Net/ThemeName", ...) in the settings
// property, which toolkit clients read when they connect and again when it
// changes. Header only; needs X11.
//
// Threads: one thread per object; the object keeps its own connection.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include <X11/Xlib.h>

namespace testsupport {

class XSettingsOwner {
public:
    using Settings = std::vector<std::pair<std::string, std::string>>;

    // Connects to `display` (XAUTHORITY as the X library finds it), owns the
    // settings selection of its first screen and publishes `settings`.
    XSettingsOwner(const std::string& display, const Settings& settings) {
        connection_ = XOpenDisplay(display.c_str());
        if (!connection_) return;
        const Window root = DefaultRootWindow(connection_);
        window_ = XCreateSimpleWindow(connection_, root, 0, 0, 1, 1, 0, 0, 0);
        property_ = XInternAtom(connection_, "_XSETTINGS_SETTINGS", False);
        const Atom selection = XInternAtom(connection_, "_XSETTINGS_S0", False);
        publish(settings);
        XSetSelectionOwner(connection_, selection, window_, CurrentTime);
        // Clients that are already running learn of the new manager.
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = root;
        event.xclient.message_type = XInternAtom(connection_, "MANAGER", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = static_cast<long>(selection);
        event.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(connection_, root, False, StructureNotifyMask, &event);
        XSync(connection_, False);
        ok_ = XGetSelectionOwner(connection_, selection) == window_;
    }
    ~XSettingsOwner() {
        if (connection_) XCloseDisplay(connection_);
    }
    XSettingsOwner(const XSettingsOwner&) = delete;
    XSettingsOwner& operator=(const XSettingsOwner&) = delete;

    bool ok() const { return ok_; }

    // Replaces the published settings (clients are told by the property's
    // change).
    void publish(const Settings& settings) {
        std::vector<unsigned char> data;
        const uint32_t serial = ++serial_;
        data.push_back(lsbFirst() ? 0 : 1);
        data.resize(4, 0);
        put32(data, serial);
        put32(data, static_cast<uint32_t>(settings.size()));
        for (const auto& setting : settings) {
            data.push_back(1);  // a string
            data.push_back(0);
            const uint16_t length = static_cast<uint16_t>(setting.first.size());
            data.insert(data.end(), reinterpret_cast<const unsigned char*>(&length),
                        reinterpret_cast<const unsigned char*>(&length) + 2);
            putPadded(data, setting.first);
            put32(data, serial);
            put32(data, static_cast<uint32_t>(setting.second.size()));
            putPadded(data, setting.second);
        }
        XChangeProperty(connection_, window_, property_, property_, 8, PropModeReplace, data.data(),
                        static_cast<int>(data.size()));
        XSync(connection_, False);
    }

private:
    // The numbers are written in this machine's byte order, which the first
    // byte states.
    static bool lsbFirst() {
        const uint16_t one = 1;
        return *reinterpret_cast<const unsigned char*>(&one) == 1;
    }
    static void put32(std::vector<unsigned char>& data, uint32_t value) {
        data.insert(data.end(), reinterpret_cast<const unsigned char*>(&value),
                    reinterpret_cast<const unsigned char*>(&value) + 4);
    }
    static void putPadded(std::vector<unsigned char>& data, const std::string& text) {
        data.insert(data.end(), text.begin(), text.end());
        while (data.size() % 4 != 0) data.push_back(0);
    }

    Display* connection_ = nullptr;
    Window window_ = 0;
    Atom property_ = 0;
    uint32_t serial_ = 0;
    bool ok_ = false;
};

}  // namespace testsupport
