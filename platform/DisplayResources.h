// DisplayResources: the resources of an X display (the text that a login's
// xrdb leaves on the display's root window, which the display's user
// controls) as this process takes them. The X library's own lookups
// (XGetDefault, which the toolkit, the drawing library and the cursor
// library use) would follow a directive there ("#include" of any file,
// opened and read, a FIFO or device too) and take a cursor theme by a path
// ("../../home/user/theme"). Taken here, the display's resources lose their
// directives, and the cursor theme is the system's default theme, looked up
// by its name in the system's icon folders; every other resource is kept.
//
// Thread safety: no state of its own; take() uses the display as Xlib does
// (one thread at a time for a display).
#ifndef JRX_PLATFORM_DISPLAYRESOURCES_H
#define JRX_PLATFORM_DISPLAYRESOURCES_H

#include <string>

struct _XDisplay;

namespace platform {

class DisplayResources {
public:
    // The cursor theme the display's resources name after take().
    static const char kCursorTheme[];  // "default"

    // `text` with every directive line (one whose first character other
    // than a space or tab is '#') left empty; the other lines unchanged.
    static std::string withoutDirectives(const std::string& text);

    // Makes the display's resources, as above, the database of the X
    // library's lookups on `display` from now on. Call before anything has
    // looked a resource up on it: the X library reads the display's
    // resources at the first lookup. The X library does not destroy that
    // database when it closes the display: whoever closes it destroys the
    // database (XrmGetDatabase before, XrmDestroyDatabase after).
    static void take(_XDisplay* display);
};

}  // namespace platform

#endif
