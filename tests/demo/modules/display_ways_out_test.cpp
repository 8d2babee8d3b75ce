// The ways out on a screen that follows its mode: Xorg with the dummy video driver, whose RandR
// switches change the CRTC's mode and the screen's size and whose CRTC has a gamma ramp. The show
// runs full screen at 1024 x 768 from a start mode larger, smaller or equal; every way out must
// leave mode, screen size and ramp as the server had them. Then the server ends or stops around a
// stop signal: the run still ends within two seconds with 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "demo/modules/base.h"
#include "demo/modules/dialogs.h"
#include "demo/modules/msgbox.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "framework/core/exit.h"
#include "framework/core/file.h"
#include "framework/core/time.h"
#include "framework/graphics/dm.h"
#include "framework/platform/platform.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"
// Xlib last: its macros clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tests/platform/xorg_dummy.h"
#include "tests/platform/xwindow.h"

namespace {

enum Way { NORMAL_END, ESCAPE, WINDOW_CLOSE, STOP_SIGNAL, ERROR_CALLBACK, FATAL_ERROR, CANCELLED_DIALOG };

struct WayCase {
    const char* name;
    Way way;
    int signal;
    int exit_code;
};

const WayCase kWays[] = {
    {"normal end", NORMAL_END, 0, 0},
    {"Escape", ESCAPE, 0, 0},
    {"window close", WINDOW_CLOSE, 0, 0},
    {"SIGTERM", STOP_SIGNAL, SIGTERM, 128 + SIGTERM},
    {"SIGINT", STOP_SIGNAL, SIGINT, 128 + SIGINT},
    {"SIGHUP", STOP_SIGNAL, SIGHUP, 128 + SIGHUP},
    {"SIGQUIT", STOP_SIGNAL, SIGQUIT, 128 + SIGQUIT},
    {"error callback", ERROR_CALLBACK, 0, 1},
    {"fatal error", FATAL_ERROR, 0, 0},
    {"cancelled dialog", CANCELLED_DIALOG, 0, 0},
};

// "cfg.xml" asking full screen at 1024 x 768 (the windowed box off, that resolution checked).
void write_full_screen_dialog() {
    write_dialog_files(false);
    std::string cfg = vxtest::read_file("cfg.xml");
    auto check = [&](const std::string& title, char value) {
        size_t at = cfg.find("TITLE=\"" + title + "\" VALUE=\"");
        if (at != std::string::npos) cfg[cfg.find("VALUE=\"", at) + 7] = value;
    };
    check("800 x 600", '0');
    check("1024 x 768", '1');
    vxtest::write_file("cfg.xml", cfg);
}

// What a user does from outside, through a connection of its own: Escape pressed and released on
// the window (the focused one when 0: the box, the dialog), or the window manager's close request,
// every 150 ms until the process ends.
void user_keeps(bool close_request, uint32_t window) {
    std::thread([close_request, window] {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        KeyCode escape = XKeysymToKeycode(dpy, XK_Escape);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (close_request) {
                vxtest::send_close_request(dpy, window);
            } else {
                for (int type : {KeyPress, KeyRelease}) {
                    XEvent e{};
                    e.xkey.type = type;
                    e.xkey.display = dpy;
                    Window focus = window;
                    int revert = 0;
                    if (!focus) XGetInputFocus(dpy, &focus, &revert);
                    e.xkey.window = focus;
                    e.xkey.root = DefaultRootWindow(dpy);
                    e.xkey.keycode = escape;
                    e.xkey.same_screen = True;
                    XSendEvent(dpy, focus, True, KeyPressMask | KeyReleaseMask, &e);
                }
            }
            XFlush(dpy);
        }
    }).detach();
}

void signal_soon(int number, int ms) {
    std::thread([number, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(getpid(), number);
    }).detach();
}

// The show's frames until the quit flag is set.
void frames_until_quit() {
    while (!shell_input.quit) {
        wmSwapBuffers(demo_window);
        wmProcessEvents();
    }
}

// One way out of a full-screen run at 1024 x 768, in this process.
int run_way(const WayCase& c) {
    start_logging_with(c.way != CANCELLED_DIALOG);
    write_full_screen_dialog();
    start_demo_modules();
    if (c.way == CANCELLED_DIALOG) user_keeps(false, 0);
    int32_t width = 0, height = 0, fullscreen = 0;
    creatwindow("ways out", width, height, fullscreen);
    CHILD_CHECK(fullscreen == 1 && width == 1024 && height == 768);
    switch (c.way) {
        case NORMAL_END:
            for (int i = 0; i < 5; ++i) wmSwapBuffers(demo_window);
            break;
        case ESCAPE:
        case WINDOW_CLOSE:
            user_keeps(c.way == WINDOW_CLOSE, plat_window_handle(demo_window->system_window));
            frames_until_quit();
            break;
        case STOP_SIGNAL:
            signal_soon(c.signal, 200);
            for (;;) {
                wmSwapBuffers(demo_window);
                wmProcessEvents();
            }
        case ERROR_CALLBACK:
            user_keeps(false, 0);
            SYS_FileOpen("0000_missing.mesh", 0);
            return 5;
        case FATAL_ERROR:
            fatal_error("Unable to load music.");
        case CANCELLED_DIALOG:
            return 6;
    }
    close_window();
    runtime_halt(0);
}

void ways_out_from(int start_width, int start_height) {
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    for (const WayCase& c : kWays) {
        ASSERT_TRUE(vxtest::set_screen_mode(start_width, start_height));
        vxtest::ScreenState before = vxtest::screen_state();
        ASSERT_EQ(before.mode_width, start_width);
        auto r = vxtest::run_child(
            [&] {
                if (!std::freopen("stderr.txt", "w", stderr)) return 90;
                return run_way(c);
            },
            60);
        vxtest::ScreenState after = vxtest::screen_state();
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.file("stderr.txt");
        EXPECT_EQ(after.text(), before.text()) << c.name;
        EXPECT_TRUE(after == before) << c.name << ": mode, screen or ramp differs";
        EXPECT_EQ(r.file("stderr.txt").find("not restored"), std::string::npos)
            << c.name << r.file("stderr.txt");
    }
}

// Each way out from a start mode larger than the one asked, smaller, and the same.
TEST(DisplayWaysOut, FromALargerStartMode) { ways_out_from(1400, 1050); }
TEST(DisplayWaysOut, FromASmallerStartMode) { ways_out_from(832, 624); }
TEST(DisplayWaysOut, FromTheAskedMode) { ways_out_from(1024, 768); }

}  // namespace

namespace {

enum Loss { SERVER_STOPPED, SERVER_ENDED };

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Where the main thread is: in a long step that does not touch the connection (the signal's restore
// meets the loss alone), or in the event steps (it may meet the loss first).
enum MainThread { LONG_STEP, EVENT_STEPS };

// Logging on, the demo modules started, the display switched to 1024 x 768 and faded to black, as
// in the show; 0, or the child's failure code.
int switch_and_fade() {
    start_logging_with(true);
    write_dialog_files(false);
    start_demo_modules();
    CHILD_CHECK(dmSetMode(1024, 768, 32, 0.0f) == 0);
    wmFade(0, 0.0f);
    return 0;
}

// The display switched to 1024 x 768 and faded to black, as in the show; then the server is lost
// (stopped or ended) 2 ms before or after the stop signal. The moment of the signal goes to the
// file "signal_at".
int run_loss(Loss loss, int number, bool signal_first, pid_t server, MainThread main_thread) {
    if (int failed = switch_and_fade()) return failed;
    std::thread([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto lose = [&] { kill(server, loss == SERVER_ENDED ? SIGKILL : SIGSTOP); };
        auto stop = [&] {
            vxtest::write_file("signal_at", std::to_string(monotonic_ns()));
            kill(getpid(), number);
        };
        if (signal_first)
            stop();
        else
            lose();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (signal_first)
            lose();
        else
            stop();
    }).detach();
    for (;;) {
        if (main_thread == LONG_STEP) SYS_Sleep(1000);
        if (main_thread == EVENT_STEPS) wmWaitEvents(250), wmProcessEvents();
    }
}

// Server stopped or ended, just before or just after SIGTERM, SIGINT or SIGHUP, with the main thread
// away from the connection or in the event steps: the run ends within two seconds of the signal
// with 128 + the signal and the log closed after the stop line. Only where the main thread meets
// an ended server before the signal arrives does the loss's own way out come first: named on
// standard error, exit code 1, the log closed.
TEST(DisplayWaysOut, ServerLostAroundAStopSignal) {
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    for (MainThread main_thread : {LONG_STEP, EVENT_STEPS}) {
        for (Loss loss : {SERVER_STOPPED, SERVER_ENDED}) {
            for (int number : {SIGTERM, SIGINT, SIGHUP}) {
                for (bool signal_first : {true, false}) {
                    std::string name =
                        std::string(main_thread == LONG_STEP ? "long step, " : "event steps, ") +
                        (loss == SERVER_ENDED ? "ended " : "stopped ") +
                        (signal_first ? "just after " : "just before ") + sys_exit_signal_name(number);
                    if (!vxtest::start_xorg_dummy()) FAIL() << name << ": " << vxtest::xorg_dummy().why;
                    ASSERT_TRUE(vxtest::set_screen_mode(1400, 1050)) << name;
                    pid_t server = vxtest::xorg_dummy().pid;
                    auto r = vxtest::run_child(
                        [&] {
                            if (!std::freopen("stderr.txt", "w", stderr)) return 90;
                            return run_loss(loss, number, signal_first, server, main_thread);
                        },
                        20);
                    int64_t ended = monotonic_ns();
                    double seconds = (ended - std::stoll("0" + r.file("signal_at"))) * 1e-9;
                    if (loss == SERVER_STOPPED) {
                        kill(server, SIGCONT);
                    } else {
                        vxtest::stop_xorg_dummy();
                    }
                    EXPECT_LT(seconds, 2.5) << name;
                    std::string err = r.file("stderr.txt");
                    std::string log = vxtest::mask(r.file("debug.log"));
                    std::string end = "\n--- End of log.\n\n";
                    bool loss_first = main_thread == EVENT_STEPS && loss == SERVER_ENDED &&
                                      r.exit_code == 1 && err.rfind("Connection to the X server ", 0) == 0;
                    if (!loss_first) {
                        EXPECT_EQ(r.exit_code, 128 + number) << name << "\n" << r.out << err;
                        end = "[base][F:L:f()]  ! stopped by " + std::string(sys_exit_signal_name(number)) +
                              " (signal " + std::to_string(number) + ").\n" + end;
                        // A server stopped first holds the restore: the log says what the deadline left
                        // undone.
                        if (loss == SERVER_STOPPED && !signal_first)
                            end =
                                "[base][F:L:f()]  ! way out cut short after 1000 ms: display mode 1400x1050 "
                                "(asked back from 1024x768) and gamma ramp not restored.\n" +
                                end;
                    }
                    ASSERT_GE(log.size(), end.size()) << name;
                    EXPECT_EQ(log.substr(log.size() - end.size()), end) << name << "\n" << log;
                }
            }
        }
    }
}

// The server ends while the main thread waits for events, with no signal: the loss is named on
// standard error and in the log, with what could not be put back, and the run leaves with exit
// code 1 and its log closed, instead of through Xlib's exit.
TEST(DisplayWaysOut, ServerEndsDuringTheEventSteps) {
    if (!vxtest::start_xorg_dummy(true))
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    pid_t server = vxtest::xorg_dummy().pid;
    std::string display = vxtest::xorg_dummy().display;
    auto r = vxtest::run_child(
        [&] {
            if (!std::freopen("stderr.txt", "w", stderr)) return 90;
            if (int failed = switch_and_fade()) return failed;
            std::thread([=] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                kill(server, SIGKILL);
            }).detach();
            for (;;) wmWaitEvents(250), wmProcessEvents();
        },
        20);
    vxtest::stop_xorg_dummy();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::string err = r.file("stderr.txt");
    std::string lost = "Connection to the X server " + display + " lost: the server closed it.\n";
    EXPECT_EQ(err.compare(0, lost.size(), lost), 0) << err;
    EXPECT_NE(err.find("\nGamma ramp not restored: asked the start ramp back; the connection to the X server "
                       "is lost.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("\nDisplay mode not restored: asked the start mode back; the connection to the X server is "
                 "lost.\n"),
        std::string::npos)
        << err;
    std::string log = vxtest::mask(r.file("debug.log"));
    std::string logged =
        "[wm][x11][F:L:f()]  ! connection to the X server " + display + " lost: the server closed it.\n";
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    std::string end =
        "[wm][dm][F:L:f()]  ! Display mode not restored: asked the start mode back; the connection to "
        "the X server is lost.\n\n--- End of log.\n\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

// A mode of this test's own on the main output, 1112 x 776 (a size no other mode has).
RRMode add_own_mode(Display* dpy, RROutput* output) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    RRCrtc crtc = vxtest::main_crtc(dpy, res);
    XRRCrtcInfo* ci = XRRGetCrtcInfo(dpy, res, crtc);
    *output = ci->outputs[0];
    XRRFreeCrtcInfo(ci);
    XRRFreeScreenResources(res);
    char name[] = "vx-1112x776";
    XRRModeInfo info{};
    info.width = 1112;
    info.height = 776;
    info.dotClock = 67200000;
    info.hSyncStart = 1136;
    info.hSyncEnd = 1248;
    info.hTotal = 1400;
    info.vSyncStart = 779;
    info.vSyncEnd = 782;
    info.vTotal = 800;
    info.name = name;
    info.nameLength = sizeof name - 1;
    RRMode mode = XRRCreateMode(dpy, DefaultRootWindow(dpy), &info);
    XRRAddOutputMode(dpy, *output, mode);
    XSync(dpy, False);
    return mode;
}

// Another client takes the start mode off the output while the show runs full screen: the way
// out names the refused restore with what was asked and the server's answer, and still ends with
// its own code.
TEST(DisplayWaysOut, StartModeTakenAwayIsNamed) {
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler(vxtest::ignore_x_errors);
    RROutput output = 0;
    RRMode mode = add_own_mode(dpy, &output);
    ASSERT_TRUE(vxtest::set_screen_mode(1112, 776));
    auto r = vxtest::run_child([&] {
        if (!std::freopen("stderr.txt", "w", stderr)) return 90;
        start_logging_with(true);
        write_dialog_files(false);
        start_demo_modules();
        CHILD_CHECK(dmSetMode(1024, 768, 32, 0.0f) == 0);
        Display* other = XOpenDisplay(nullptr);
        XRRDeleteOutputMode(other, output, mode);
        XRRDestroyMode(other, mode);
        XSync(other, False);
        runtime_halt(0);
    });
    ASSERT_TRUE(vxtest::set_screen_mode(1400, 1050));
    XRRDeleteOutputMode(dpy, output, mode);
    XRRDestroyMode(dpy, mode);
    XCloseDisplay(dpy);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string line =
        "Display mode not restored: asked 1112x776 back; the output no longer offers that mode.\n";
    EXPECT_EQ(r.file("stderr.txt"), line) << r.out;
    EXPECT_NE(vxtest::mask(r.file("debug.log")).find("[wm][dm][F:L:f()]  ! " + line), std::string::npos)
        << r.file("debug.log");
}

}  // namespace
