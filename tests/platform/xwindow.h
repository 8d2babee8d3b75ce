// Xlib helpers of the tests that look at the windows the layer made from a connection of
// their own. Include after gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#pragma once

#include <X11/Xlib.h>

namespace vxtest {

// The X window of a platform window: the child of the root with the given size.
inline Window find_window(Display* dpy, int width, int height) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    XQueryTree(dpy, root, &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, children[i], &a) && a.width == width && a.height == height) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// What a window manager sends when the user closes the window.
inline void send_close_request(Display* dpy, Window id) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = id;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    XSendEvent(dpy, id, False, NoEventMask, &close);
    XFlush(dpy);
}

}  // namespace vxtest
