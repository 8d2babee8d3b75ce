// gtest comes first: Xlib defines macros (None, Bool) that its templates use as names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/cfg.h"
#include "framework/platform/platform.h"
#include "tests/platform/check.h"
#include "tests/platform/xwindow.h"
#include "tests/support/child.h"

namespace {

// The few GL calls the tests draw and read back with.
struct Gl {
    // Each pointer stays null when libGL.so.1 or that symbol cannot be found, because load_gl
    // starts from a zeroed Gl.
    void (*clear_color)(float, float, float, float);
    void (*clear)(unsigned);
    void (*read_pixels)(int, int, int, int, unsigned, unsigned, void*);
    void (*read_buffer)(unsigned);
    void (*gen_textures)(int, unsigned*);
    void (*bind_texture)(unsigned, unsigned);
    unsigned char (*is_texture)(unsigned);
    void (*get_integerv)(unsigned, int*);
    void (*finish)();
};

Gl load_gl() {
    // The library is never closed, so the pointers stay valid for the whole child process.
    void* lib = dlopen("libGL.so.1", RTLD_LAZY);
    Gl gl{};
    if (!lib) return gl;
    gl.clear_color = reinterpret_cast<decltype(gl.clear_color)>(dlsym(lib, "glClearColor"));
    gl.clear = reinterpret_cast<decltype(gl.clear)>(dlsym(lib, "glClear"));
    gl.read_pixels = reinterpret_cast<decltype(gl.read_pixels)>(dlsym(lib, "glReadPixels"));
    gl.read_buffer = reinterpret_cast<decltype(gl.read_buffer)>(dlsym(lib, "glReadBuffer"));
    gl.gen_textures = reinterpret_cast<decltype(gl.gen_textures)>(dlsym(lib, "glGenTextures"));
    gl.bind_texture = reinterpret_cast<decltype(gl.bind_texture)>(dlsym(lib, "glBindTexture"));
    gl.is_texture = reinterpret_cast<decltype(gl.is_texture)>(dlsym(lib, "glIsTexture"));
    gl.get_integerv = reinterpret_cast<decltype(gl.get_integerv)>(dlsym(lib, "glGetIntegerv"));
    gl.finish = reinterpret_cast<decltype(gl.finish)>(dlsym(lib, "glFinish"));
    return gl;
}

// These are the GL enum values the tests pass to the loaded functions as plain numbers.
constexpr unsigned kColorBit = 0x4000, kBack = 0x0405, kRgba = 0x1908, kUnsignedByte = 0x1401, kTexture2D = 0x0DE1,
                   kDepthBits = 0x0D56, kStencilBits = 0x0D57;

// A property of a window read through the test's own connection, as bytes.
std::string property(Display* dpy, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units. A failed read and an absent property both give "", so
    // they can't be told apart from an empty value.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success || !data)
        return "";
    // Xlib hands back format-16 and format-32 items as shorts and longs in memory, so a 32-bit
    // item takes sizeof(long) bytes here. The tests below read it back through a long for that
    // reason.
    size_t bytes = format == 8 ? count : count * (format == 16 ? sizeof(short) : sizeof(long));
    std::string value(reinterpret_cast<char*>(data), bytes);
    XFree(data);
    return value;
}

using PlatformWindow = vxtest::XvfbTest;

TEST_F(PlatformWindow, DrawsWithDepthAndStencilAndSharesTextures) {
    // The body runs in a child process; its exit code and output come back in r.
    auto r = vxtest::run_child([] {
        CHILD_CHECK(plat_open() == 0);
        Gl gl = load_gl();
        CHILD_CHECK(gl.clear && gl.read_pixels);
        plat_rect_t rect{10, 20, 64, 48};
        plat_window_t* w = plat_create_window(&rect, 0, 1);
        CHILD_CHECK(w && plat_has_pixel_format());
        plat_context_t* c = plat_create_context();
        CHILD_CHECK(c);
        CHILD_CHECK(plat_map_raise_focus(w) == 0);
        CHILD_CHECK(plat_make_current(w, c) == 0);
        int depth = 0, stencil = 0;
        gl.get_integerv(kDepthBits, &depth);
        gl.get_integerv(kStencilBits, &stencil);
        // The context is expected to have a 24-bit depth buffer and an 8-bit stencil buffer.
        CHILD_CHECK(depth == 24 && stencil == 8);
        gl.clear_color(1.0f, 0.0f, 1.0f, 1.0f);
        gl.clear(kColorBit);
        // The read happens from the back buffer before the swap, where the clear colour is known
        // to be. The pixel at (3, 3) must come back as full red and blue with no green.
        gl.read_buffer(kBack);
        unsigned char pixel[4] = {};
        gl.read_pixels(3, 3, 1, 1, kRgba, kUnsignedByte, pixel);
        CHILD_CHECK(pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255);
        plat_swap(w);
        unsigned texture = 0;
        gl.gen_textures(1, &texture);
        gl.bind_texture(kTexture2D, texture);
        // A second window's context sees the first one's texture.
        plat_rect_t rect2{100, 100, 32, 32};
        plat_window_t* w2 = plat_create_window(&rect2, 1, 0);
        plat_context_t* c2 = plat_create_context();
        CHILD_CHECK(w2 && c2 && plat_map_raise_focus(w2) == 0 && plat_make_current(w2, c2) == 0);
        // The texture was made in the first window's context. It counts as a texture here only if
        // the two contexts share objects.
        CHILD_CHECK(gl.is_texture(texture));
        // The context is released before the contexts and windows are destroyed, with the second
        // window's torn down first.
        plat_release_current();
        plat_destroy_context(c2);
        plat_destroy_window(w2);
        plat_destroy_context(c);
        plat_destroy_window(w);
        plat_close();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// WM_CLASS names the program by its executable's base name, so task bars can tell its windows.
TEST_F(PlatformWindow, WindowClassNamesTheProgram) {
    auto r = vxtest::run_child([] {
        // Both strings are static, so argv and its pointer outlive this call. Only the base name,
        // vessix, is expected in res_name and res_class.
        static char program[] = "/opt/show/vessix";
        static char* argv[] = {program};
        // The arguments are added before plat_open and the window; the check expects WM_CLASS to
        // come from this argv[0].
        SYS_CfgAddArgs(1, argv);
        CHILD_CHECK(plat_open() == 0);
        // A second connection, the test's own, inspects the window from outside the platform
        // layer.
        Display* dpy = XOpenDisplay(nullptr);
        plat_rect_t rect{30, 40, 131, 71};
        plat_window_t* w = plat_create_window(&rect, 0, 0);
        CHILD_CHECK(w && plat_map_raise_focus(w) == 0);
        // Windows are found by their size, so each test uses a size of its own: 131×71, 123×77 and
        // 91×57.
        Window id = vxtest::find_window(dpy, 131, 71);
        XClassHint hint{};
        CHILD_CHECK(id != 0 && XGetClassHint(dpy, id, &hint));
        CHILD_CHECK(std::string(hint.res_name) == "vessix" && std::string(hint.res_class) == "vessix");
        XFree(hint.res_name);
        XFree(hint.res_class);
        XCloseDisplay(dpy);
        plat_destroy_window(w);
        plat_close();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(PlatformWindow, PropertiesReadBack) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(plat_open() == 0);
        Display* dpy = XOpenDisplay(nullptr);
        plat_rect_t rect{30, 40, 123, 77};
        plat_window_t* w = plat_create_window(&rect, 1, 0);
        CHILD_CHECK(w && plat_map_raise_focus(w) == 0);
        Window id = vxtest::find_window(dpy, 123, 77);
        CHILD_CHECK(id != 0);
        // A non-ASCII title must reach both _NET_WM_NAME and WM_NAME as the same UTF-8 bytes.
        CHILD_CHECK(plat_set_title_utf8(w, "Zażółć") == 0);
        CHILD_CHECK(property(dpy, id, "_NET_WM_NAME") == "Zażółć");
        CHILD_CHECK(property(dpy, id, "WM_NAME") == "Zażółć");
        // A null title must leave _NET_WM_NAME empty or absent, which property reports alike.
        CHILD_CHECK(plat_set_title_utf8(w, nullptr) == 0 && property(dpy, id, "_NET_WM_NAME").empty());
        CHILD_CHECK(plat_set_opacity(w, 0.5f) == 0);
        std::string opacity = property(dpy, id, "_NET_WM_WINDOW_OPACITY");
        // Opacity 0.5 is expected as 0x80000000 in one 32-bit item, read through the long Xlib
        // stores it in.
        CHILD_CHECK(opacity.size() == sizeof(long) && static_cast<uint32_t>(*reinterpret_cast<const long*>(opacity.data())) == 0x80000000u);
        std::string motif = property(dpy, id, "_MOTIF_WM_HINTS");
        // The Motif hints are five longs. The third is expected to be 0 for this window and 1
        // after plat_set_borderless(w, 0).
        CHILD_CHECK(motif.size() == 5 * sizeof(long) && reinterpret_cast<const long*>(motif.data())[2] == 0);
        CHILD_CHECK(plat_set_borderless(w, 0) == 0);
        motif = property(dpy, id, "_MOTIF_WM_HINTS");
        CHILD_CHECK(reinterpret_cast<const long*>(motif.data())[2] == 1);
        // Fixed size: the normal hints pin the size.
        XSizeHints hints{};
        long supplied = 0;
        CHILD_CHECK(XGetWMNormalHints(dpy, id, &hints, &supplied));
        // The normal hints are expected to set both bounds to the created size, here max width 123
        // and min height 77.
        CHILD_CHECK((hints.flags & PMaxSize) && hints.max_width == 123 && hints.min_height == 77);
        plat_rect_t bounds{};
        plat_rect_t moved{50, 60, 200, 100};
        CHILD_CHECK(plat_set_bounds(w, &moved) == 0);
        CHILD_CHECK(plat_get_global_bounds(w, &bounds) == 0);
        CHILD_CHECK(bounds.x == 50 && bounds.y == 60 && bounds.width == 200 && bounds.height == 100);
        // Moving changes the position only, so just x is checked.
        CHILD_CHECK(plat_move(w, 70, 80) == 0 && plat_get_global_bounds(w, &bounds) == 0 && bounds.x == 70);
        // Full screen without a window manager: override-redirect over the whole display.
        plat_rect_t back{70, 80, 200, 100};
        CHILD_CHECK(plat_set_fullscreen(w, 1, &back) == 0);
        XWindowAttributes a{};
        // Without a window manager, full screen is expected to be an override-redirect window of
        // the display's full 1280×1024.
        CHILD_CHECK(XGetWindowAttributes(dpy, id, &a) && a.override_redirect && a.width == 1280 && a.height == 1024);
        CHILD_CHECK(plat_set_fullscreen(w, 0, &back) == 0);
        // Leaving full screen must clear override-redirect and restore the rectangle passed as
        // back.
        CHILD_CHECK(XGetWindowAttributes(dpy, id, &a) && !a.override_redirect && a.width == 200 && a.x == 70);
        CHILD_CHECK(plat_set_cursor_hidden(w, 1) == 0 && plat_set_cursor_hidden(w, 0) == 0);
        CHILD_CHECK(plat_unmap(w) == 0 && XGetWindowAttributes(dpy, id, &a) && a.map_state == IsUnmapped);
        plat_destroy_window(w);
        XCloseDisplay(dpy);
        plat_close();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(PlatformWindow, SentEventsArriveTranslated) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(plat_open() == 0);
        Display* dpy = XOpenDisplay(nullptr);
        plat_rect_t rect{0, 0, 91, 57};
        plat_window_t* w = plat_create_window(&rect, 0, 1);
        CHILD_CHECK(w && plat_map_raise_focus(w) == 0);
        Window id = vxtest::find_window(dpy, 91, 57);
        wm_event_t e{};
        plat_window_t* from = nullptr;
        // Pending events from mapping are drained with short waits, so the next two reads see only
        // the events sent below.
        while (plat_next_event(0.05, &e, &from)) {
        }
        vxtest::send_close_request(dpy, id);
        XEvent key{};
        key.xkey.type = KeyPress;
        key.xkey.window = id;
        key.xkey.display = dpy;
        // The keycode comes from the server's keymap, so translation must give Escape's code 1 and
        // character 27.
        key.xkey.keycode = XKeysymToKeycode(dpy, XK_Escape);
        XSendEvent(dpy, id, False, KeyPressMask, &key);
        XFlush(dpy);
        // Events arrive in the order they were sent: first the close request as code 5, then the
        // key press.
        CHILD_CHECK(plat_next_event(1.0, &e, &from) == 1 && from == w);
        CHILD_CHECK(e.type == WM_EVENT_WINDOW && e.conf.code == 5);
        CHILD_CHECK(plat_next_event(1.0, &e, &from) == 1);
        CHILD_CHECK(e.type == WM_EVENT_KEY && e.key.action == 6 && e.key.code == 1 && e.key.character == 27);
        plat_keep_awake();
        plat_destroy_window(w);
        XCloseDisplay(dpy);
        plat_close();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
