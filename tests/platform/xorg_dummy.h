// A private Xorg with the dummy video driver for the tests of one test process: a screen that
// follows its mode (RandR 1.2 mode switches, screen sizes and gamma ramps), unlike Xvfb's single
// mode. Started on the free display it picks itself, with a configuration of its own in a temporary
// folder; stopped when the process exits, and by its keeper when the process ends any other way
// (server_keeper.h). Children made by vxtest::run_child inherit DISPLAY. Include after gtest: Xlib
// defines macros (None, Bool) that gtest uses as names.
#pragma once

#include "tests/platform/server_keeper.h"
#include "tests/support/child.h"
#include "tests/support/temp.h"
// Xlib last: its macros clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vxtest {

// The modes of the dummy screen: 1400 x 1050 and 832 x 624 lie on either side of 1024 x 768, and
// none of the three but 1024 x 768 is among the settings dialog's resolutions. The screen may grow
// to 1600 x 1200, larger than any mode.
inline const char* xorg_dummy_config() {
    return "Section \"Device\"\n"
           "    Identifier \"dummy\"\n"
           "    Driver \"dummy\"\n"
           "    VideoRam 64000\n"
           "EndSection\n"
           "Section \"Monitor\"\n"
           "    Identifier \"monitor\"\n"
           "    HorizSync 5.0 - 1000.0\n"
           "    VertRefresh 5.0 - 200.0\n"
           "    Modeline \"1400x1050\" 122.00 1400 1488 1640 1880 1050 1052 1064 1082 +hsync +vsync\n"
           "    Modeline \"1024x768\" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync\n"
           "    Modeline \"832x624\" 57.28 832 864 928 1152 624 625 628 667 -hsync -vsync\n"
           "EndSection\n"
           "Section \"Screen\"\n"
           "    Identifier \"screen\"\n"
           "    Device \"dummy\"\n"
           "    Monitor \"monitor\"\n"
           "    DefaultDepth 24\n"
           "    SubSection \"Display\"\n"
           "        Depth 24\n"
           "        Modes \"1400x1050\" \"1024x768\" \"832x624\"\n"
           "        Virtual 1600 1200\n"
           "    EndSubSection\n"
           "EndSection\n"
           "Section \"ServerFlags\"\n"
           "    Option \"AutoAddDevices\" \"false\"\n"
           "    Option \"AutoAddGPU\" \"false\"\n"
           "EndSection\n";
}

struct XorgDummy {
    pid_t pid = 0;
    KeptServer kept;
    std::string display;  // ":N"
    std::string dir;      // its configuration and log
    std::string why;      // why it could not start
};

inline XorgDummy& xorg_dummy() {
    static XorgDummy server;
    return server;
}

// Stops the server, or has its keeper reap it when a test killed it, and waits until it has gone.
inline void stop_xorg_dummy() {
    XorgDummy& s = xorg_dummy();
    stop_kept_server(s.kept);
    s.pid = 0;
}

// Waits at most timeout_s seconds for the end of a server that a test killed, then has what it
// left removed; false when it has not ended by then (it is stopped as usual then).
inline bool xorg_dummy_ends_within(int timeout_s) {
    XorgDummy& s = xorg_dummy();
    bool ended = s.pid > 0 && kept_server_ends_within(s.kept, timeout_s);
    stop_xorg_dummy();
    return ended;
}

// X errors of the tests' own requests are the test's to check, never the end of the test program.
inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Whether the display answers with RandR 1.2 or later and a connected output with a CRTC and gamma.
inline bool xorg_dummy_usable(const std::string& display, std::string& why) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        why = "no connection to " + display;
        return false;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool ok = XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
              (major > 1 || (major == 1 && minor >= 2));
    if (!ok) why = "no RandR 1.2 on " + display;
    if (ok) {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
        ok = res && res->ncrtc > 0 && XRRGetCrtcGammaSize(dpy, res->crtcs[0]) > 0;
        if (!ok) why = "no CRTC with a gamma ramp on " + display;
        if (res) XRRFreeScreenResources(res);
    }
    XCloseDisplay(dpy);
    return ok;
}

// Starts the server (a fresh one when fresh is set, after killing the old) and sets DISPLAY;
// false with the reason in xorg_dummy().why when it cannot start (the caller skips and says so).
inline bool start_xorg_dummy(bool fresh = false) {
    XorgDummy& s = xorg_dummy();
    // One that has ended (killed, or its keeper was) is replaced: another process's server may
    // answer at its display by then.
    if (fresh || (s.pid > 0 && !kept_server_runs(s.kept))) stop_xorg_dummy();
    if (s.pid > 0) return true;
    if (access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) {
        s.why = "the dummy video driver (xserver-xorg-video-dummy) is not installed";
        return false;
    }
    s.dir = temp_dir();
    std::string conf = s.dir + "/xorg.conf", log = s.dir + "/Xorg.log";
    // Without its configuration Xorg would look for real hardware.
    if (!write_file(conf, xorg_dummy_config()))
        stop_test_program("The configuration of Xorg with the dummy driver cannot be written: " + conf +
                          ": " + std::strerror(errno));
    std::string out_path = s.dir + "/Xorg.out";
    KeptServer kept = start_kept_server([&] {
        std::freopen("/dev/null", "w", stdout);
        std::freopen(out_path.c_str(), "w", stderr);
        execlp("Xorg", "Xorg", "-displayfd", kDisplayFdText, "-config", conf.c_str(), "-configdir",
               s.dir.c_str(), "-noreset", "-nolisten", "tcp", "-nolisten", "unix", "-logfile", log.c_str(),
               "-novtswitch", "-sharevts", nullptr);
    });
    std::string name = ":" + std::to_string(kept.display);
    if (kept.display >= 0 && xorg_dummy_usable(name, s.why)) {
        s.pid = kept.server;
        s.kept = kept;
        s.display = name;
        setenv("DISPLAY", name.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        static bool registered = false;
        if (!registered) std::atexit(stop_xorg_dummy);
        registered = true;
        hold_if_asked(kept, name);
        return true;
    }
    stop_kept_server(kept);
    if (kept.display < 0) {
        std::string out = read_file(out_path);
        s.why = "Xorg with the dummy driver did not start" +
                (kept.why.empty() ? std::string() : " (" + kept.why + ")") +
                (out.empty() ? std::string() : ": " + out.substr(0, 300));
        if (geteuid() != 0) s.why += " (not running as root)";
    }
    return false;
}

// What the server reports of the main display: the CRTC's mode, the screen's size, the ramp.
struct ScreenState {
    int mode_width = 0, mode_height = 0;
    int screen_width = 0, screen_height = 0;
    std::vector<unsigned short> ramp;  // red, green, blue
    bool operator==(const ScreenState& o) const {
        return mode_width == o.mode_width && mode_height == o.mode_height && screen_width == o.screen_width &&
               screen_height == o.screen_height && ramp == o.ramp;
    }
    std::string text() const {
        char line[160];
        std::snprintf(line, sizeof line, "mode %dx%d, screen %dx%d, ramp top %d", mode_width, mode_height,
                      screen_width, screen_height,
                      ramp.empty() ? -1 : static_cast<int>(ramp[ramp.size() / 3 - 1]));
        return line;
    }
};

// The first CRTC that drives an output.
inline RRCrtc main_crtc(Display* dpy, XRRScreenResources* res) {
    for (int i = 0; i < res->ncrtc; i++) {
        XRRCrtcInfo* ci = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
        bool used = ci && ci->noutput > 0;
        if (ci) XRRFreeCrtcInfo(ci);
        if (used) return res->crtcs[i];
    }
    return 0;
}

// Read from a connection of its own, asking the server (never Xlib's cached sizes).
inline ScreenState screen_state() {
    ScreenState state;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return state;
    XSetErrorHandler(ignore_x_errors);
    Window root = DefaultRootWindow(dpy), r = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(dpy, root, &r, &x, &y, &w, &h, &border, &depth);
    state.screen_width = static_cast<int>(w);
    state.screen_height = static_cast<int>(h);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    RRCrtc crtc = res ? main_crtc(dpy, res) : 0;
    if (crtc) {
        XRRCrtcInfo* ci = XRRGetCrtcInfo(dpy, res, crtc);
        if (ci) {
            state.mode_width = static_cast<int>(ci->width);
            state.mode_height = static_cast<int>(ci->height);
            XRRFreeCrtcInfo(ci);
        }
        XRRCrtcGamma* g = XRRGetCrtcGamma(dpy, crtc);
        if (g) {
            state.ramp.assign(g->red, g->red + g->size);
            state.ramp.insert(state.ramp.end(), g->green, g->green + g->size);
            state.ramp.insert(state.ramp.end(), g->blue, g->blue + g->size);
            XRRFreeGamma(g);
        }
    }
    if (res) XRRFreeScreenResources(res);
    XCloseDisplay(dpy);
    return state;
}

// Puts the main CRTC in the mode of that size and the screen to the same size (or to the screen size
// given, larger than the mode), as another client (a settings tool) would: the screen grows first
// and shrinks last. Also puts back a ramp that a run cut short may have left dark. False when the
// mode is not there.
inline bool set_screen_mode(int width, int height, int screen_width = 0, int screen_height = 0) {
    if (screen_width < width) screen_width = width;
    if (screen_height < height) screen_height = height;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XSetErrorHandler(ignore_x_errors);
    Window root = DefaultRootWindow(dpy), r = 0;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    RRCrtc crtc = res ? main_crtc(dpy, res) : 0;
    XRRCrtcInfo* ci = crtc ? XRRGetCrtcInfo(dpy, res, crtc) : nullptr;
    RRMode mode = 0;
    for (int i = 0; res && i < res->nmode && !mode; i++)
        if (static_cast<int>(res->modes[i].width) == width &&
            static_cast<int>(res->modes[i].height) == height)
            mode = res->modes[i].id;
    bool ok = ci && mode;
    if (ok) {
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(dpy, root, &r, &x, &y, &w, &h, &border, &depth);
        int mm_w = DisplayWidthMM(dpy, 0), mm_h = DisplayHeightMM(dpy, 0);
        int grow_w = screen_width > static_cast<int>(w) ? screen_width : static_cast<int>(w);
        int grow_h = screen_height > static_cast<int>(h) ? screen_height : static_cast<int>(h);
        XRRSetScreenSize(dpy, root, grow_w, grow_h, mm_w, mm_h);
        XSync(dpy, False);
        ok = XRRSetCrtcConfig(dpy, res, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, ci->outputs,
                              ci->noutput) == RRSetConfigSuccess;
        XRRSetScreenSize(dpy, root, screen_width, screen_height, mm_w, mm_h);
        XRRCrtcGamma* g = XRRAllocGamma(XRRGetCrtcGammaSize(dpy, crtc));
        if (g) {
            for (int i = 0; i < g->size; i++)
                g->red[i] = g->green[i] = g->blue[i] = static_cast<unsigned short>(i << 8);
            XRRSetCrtcGamma(dpy, crtc, g);
            XRRFreeGamma(g);
        }
        XSync(dpy, False);
    }
    if (ci) XRRFreeCrtcInfo(ci);
    if (res) XRRFreeScreenResources(res);
    XCloseDisplay(dpy);
    return ok;
}

}  // namespace vxtest
