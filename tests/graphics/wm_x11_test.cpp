// gtest comes first: Xlib defines macros (None, Bool) that its templates use as names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/WM.h"
#include "framework/graphics/gl.h"
#include "tests/platform/check.h"
#include "tests/platform/xwindow.h"
#include "tests/support/child.h"

namespace {

using WindowManagerX11 = vxtest::XvfbTest;

// Shared by on_event and step: the callback is passed to wmParam as a plain function pointer, so
// whatever it records has to live in these globals.
int key_events = 0, steps_with_many = 0, calls_this_step = 0, close_requests = 0;
wm_key_t last_key;

// Every call counts toward the current step. Key events also update the total and last_key. A
// window event with conf.code 5 counts as a close request, which is the code the close-request
// check below waits for.
int32_t on_event(wm_event_t* e) {
    calls_this_step++;
    if (e->type == WM_EVENT_KEY) {
        key_events++;
        last_key = e->key;
    }
    if (e->type == WM_EVENT_WINDOW && e->conf.code == 5) close_requests++;
    return 0;
}

// calls_this_step is reset before each wmProcessEvents. If the callback runs more than once in one
// call, that step is recorded. The check steps_with_many == 0 therefore requires each processing
// call to deliver at most one event.
void step() {
    calls_this_step = 0;
    wmProcessEvents();
    if (calls_this_step > 1) steps_with_many++;
}

TEST_F(WindowManagerX11, ShowDrawReadBackAndShare) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(wmInit() == 0);
        wm_window_t* w = wmCreateWindow(0, 0, 64, 64);
        wmParam(w, WM_TITLE, reinterpret_cast<intptr_t>("demo"));
        CHILD_CHECK(wmShowWindow(w) == 0 && wmMakeCurrent(w) == 1);
        int depth = 0, stencil = 0;
        gl.glGetIntegerv(GL_DEPTH_BITS, &depth);
        gl.glGetIntegerv(GL_STENCIL_BITS, &stencil);
        CHILD_CHECK(depth == 24 && stencil == 8);
        gl.glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        unsigned char pixel[4] = {};
        gl.glReadBuffer(GL_BACK);
        // The pixel is read from the back buffer before wmSwapBuffers, because GL leaves the back
        // buffer's contents undefined after a swap.
        gl.glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        CHILD_CHECK(pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 0);
        wmSwapBuffers(w);
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        wm_window_t* second = wmCreateWindow(100, 100, 32, 32);
        // A texture made while the first window was current still exists with the second current,
        // so the two windows' contexts share objects.
        CHILD_CHECK(wmShowWindow(second) == 0 && wmMakeCurrent(second) == 1 && gl.glIsTexture(texture));
        CHILD_CHECK(wmMakeCurrent(w) == 1);
        // Full screen keeps the record's rectangle for the way back.
        CHILD_CHECK(wmParam(w, WM_FULLSCREEN, 1) == 0);
        wm_conf_t rect{};
        // While full screen, WM_GET_RECT still reports the 64-pixel width the window was created
        // with.
        CHILD_CHECK(wmParam(w, WM_GET_RECT, reinterpret_cast<intptr_t>(&rect)) == 0 && rect.width == 64);
        CHILD_CHECK(wmParam(w, WM_FULLSCREEN, 0) == 0);
        CHILD_CHECK(wmParam(w, WM_SWAP_INTERVAL, 1) == 0);
        CHILD_CHECK(wmDestroyWindow(second) == 0 && wmDestroyWindow(w) == 0);
        CHILD_CHECK(wmDone() == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(WindowManagerX11, KeysAndCloseRequestsReachTheCallback) {
    auto r = vxtest::run_child([] {
        // XTest is loaded at run time. If the library or its XTestFakeKeyEvent symbol is missing,
        // fake_key is null and the child fails at the next check.
        void* xtst = dlopen("libXtst.so.6", RTLD_LAZY);
        auto fake_key = xtst ? reinterpret_cast<int (*)(Display*, unsigned, int, unsigned long)>(
                                   dlsym(xtst, "XTestFakeKeyEvent"))
                             : nullptr;
        CHILD_CHECK(fake_key);
        CHILD_CHECK(wmInit() == 0);
        wm_window_t* w = wmCreateWindow(0, 0, 80, 60);
        wmParam(w, WM_CALLBACK, reinterpret_cast<intptr_t>(on_event));
        CHILD_CHECK(wmShowWindow(w) == 0);
        // Fifty rounds give the window time to be mapped, exposed and focused before keys are
        // faked at it.
        for (int i = 0; i < 50; i++) step();  // map, expose, focus
        Display* dpy = XOpenDisplay(nullptr);
        fake_key(dpy, XKeysymToKeycode(dpy, XK_Escape), True, 0);
        fake_key(dpy, XKeysymToKeycode(dpy, XK_Escape), False, 0);
        XFlush(dpy);
        wmParam(nullptr, WM_EVENT_WAIT, 1);
        // The loop stops after 20 steps, or sooner once both the press and the release have
        // arrived.
        for (int i = 0; i < 20 && key_events < 2; i++) step();
        CHILD_CHECK(key_events == 2 && last_key.action == 7 && last_key.code == 1);
        // A close request: code 5, and the window stays until it is destroyed.
        Window id = vxtest::find_window(dpy, 80, 60);
        CHILD_CHECK(id != 0);
        vxtest::send_close_request(dpy, id);
        for (int i = 0; i < 20 && close_requests == 0; i++) step();
        // The close request reaches the callback once, and the window still has its system window
        // afterwards.
        CHILD_CHECK(close_requests == 1 && w->system_window);
        XWindowAttributes a{};
        CHILD_CHECK(XGetWindowAttributes(dpy, id, &a) && a.map_state == IsViewable);
        CHILD_CHECK(steps_with_many == 0);
        XCloseDisplay(dpy);
        CHILD_CHECK(wmDestroyWindow(w) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// DISPLAY names a display with no server running, so wmInit must return -1 and set
// ERR_DISPLAY_MANAGER. Logging is switched on so that the failure is written to debug.log.
TEST(WindowManager, NoDisplay) {
    auto r = vxtest::run_child([] {
        setenv("DISPLAY", ":65000", 1);
        SYS_LogSetFlags(SYS_LOG_ON);
        CHILD_CHECK(wmInit() == -1 && SYS_GetError() == ERR_DISPLAY_MANAGER);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(vxtest::mask(r.file("debug.log")), "[wm][F:L:f()]  ! unable to initialize display manager.\n");
}

}  // namespace
