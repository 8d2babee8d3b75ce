// What the X11 backend's files share about the main connection: the window code (x11.cpp) owns
// it, the GLX code (glx.cpp) makes its calls on it. Nothing outside the backend includes this.
#pragma once

#include <X11/Xlib.h>

#include "framework/platform/platform.h"

Display* x11_display();
int x11_screen();
// Set once the main connection is lost: from then on no call goes to the server through it.
bool x11_connection_lost();
void x11_mark_connection_lost();
// Whether the server has closed the connection's socket; safe in a signal handler.
bool x11_socket_at_end(int socket);
// The lost connection's way out: named on standard error and in the log, exit code 1. in_xlib:
// called inside Xlib, which holds the display's lock for this thread.
[[noreturn]] void x11_leave_connection_lost(Display* dpy, const char* why, bool in_xlib);
void x11_clear_x_error();
// Syncs and tells whether an X error came since the last clear.
bool x11_x_error_after_sync(Display* dpy);
Window x11_window_id(plat_window_t* window);
