#include "platform/DisplayResources.h"

// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

namespace platform {

const char DisplayResources::kCursorTheme[] = "default";

std::string DisplayResources::withoutDirectives(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // The X library skips spaces and tabs before it looks for '#'.
        const size_t first = text.find_first_not_of(" \t", start);
        if (first >= end || text[first] != '#')
            out.append(text, start, end - start);
        else if (text[end - 1] == '\n')
            out += '\n';
        start = end;
    }
    return out;
}

void DisplayResources::take(Display* display) {
    if (!display) return;
    const char* text = XResourceManagerString(display);
    XrmDatabase database = XrmGetStringDatabase(withoutDirectives(text ? text : "").c_str());
    // The most specific entry there is for the cursor library's lookup
    // ("Xcursor" "theme"): no entry of the display's, tight or loose, wins
    // over it.
    XrmPutStringResource(&database, "Xcursor.theme", kCursorTheme);
    // With a database of its own, the display's is the only one: the X
    // library reads no resource file of the process's home either.
    XrmSetDatabase(display, database);
}

}  // namespace platform
