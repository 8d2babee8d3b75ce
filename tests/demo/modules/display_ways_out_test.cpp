// The ways out on a screen that follows its mode: Xorg with the dummy video driver, whose RandR
// switches change the CRTC's mode and the screen's size and whose CRTC has a gamma ramp. The show
// runs full screen at 1024 x 768 from a start mode larger, smaller or equal; every way out must
// leave mode, screen size and ramp as the server had them. Then the server ends or stops around a
// stop signal: the run still ends within two seconds with 128 + the signal.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/dialogs.h"
#include "demo/modules/msgbox.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "framework/core/exit.h"
#include "framework/core/file.h"
#include "framework/core/time.h"
#include "framework/graphics/dm.h"
#include "framework/platform/backend.h"
#include "framework/platform/platform.h"
#include "framework/platform/x11.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/demo/modules/moments.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"
// Xlib last: its macros clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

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

void ways_out_from(int start_width, int start_height, int screen_width = 0, int screen_height = 0) {
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    for (const WayCase& c : kWays) {
        ASSERT_TRUE(vxtest::set_screen_mode(start_width, start_height, screen_width, screen_height));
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
// A start screen of 1600 x 1200 around its 1400 x 1050 mode: the screen's own size comes back too,
// which the size Xlib keeps from the connection's start would hide.
TEST(DisplayWaysOut, FromAStartScreenLargerThanItsMode) { ways_out_from(1400, 1050, 1600, 1200); }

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

// The main thread at the event wait says it is there; the signal's restore, on whichever thread
// runs it, holds before it takes the display until the server is lost.
void at_loss_step(const char* step) {
    vxtest::main_at_event_wait(step);
    if (std::strcmp(step, "restore: waiting") == 0) {
        vxtest::reach("restore");
        vxtest::await("lost");
    }
}

// The display switched to 1024 x 768 and faded to black, as in the show; then, once the main thread
// is at its step, the server is lost (stopped or ended) just before or just after the stop signal,
// both sent from one thread in that order. Lost first: the signal follows 2 ms later. Signal first:
// the loss comes once the signal's restore has begun and before it touches the display, so the run
// cannot end before the loss. The moment of the first of the two goes to the file "first_at" before
// either is made: it exists on every route, also where the lost connection's way out ends the run
// before the signal is sent.
int run_loss(Loss loss, int number, bool signal_first, pid_t server, MainThread main_thread) {
    if (int failed = switch_and_fade()) return failed;
    // Before the long step the main thread says it is there itself.
    plat_step_hook = at_loss_step;
    std::thread([=] {
        vxtest::await("main there");
        auto lose = [&] {
            kill(server, loss == SERVER_ENDED ? SIGKILL : SIGSTOP);
            vxtest::reach("lost");
        };
        auto stop = [&] { kill(getpid(), number); };
        vxtest::write_file("first_at", std::to_string(monotonic_ns()));
        if (signal_first) {
            stop();
            vxtest::await("restore");
            lose();
        } else {
            lose();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            stop();
        }
    }).detach();
    for (;;) {
        if (main_thread == LONG_STEP) vxtest::reach("main there"), SYS_Sleep(1000);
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
                    bool server_ended = loss == SERVER_STOPPED || vxtest::xorg_dummy_ends_within(60);
                    if (loss == SERVER_STOPPED) kill(server, SIGCONT);
                    ASSERT_TRUE(server_ended) << name << ": the killed server did not end";
                    ASSERT_TRUE(r.has_file("first_at")) << name << "\n" << r.file("never") << r.out;
                    double seconds = (ended - std::stoll(r.file("first_at"))) * 1e-9;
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
                        // A stopped server holds the restore, which meets it on either order: the log
                        // says what the deadline left undone.
                        if (loss == SERVER_STOPPED)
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
            plat_step_hook = vxtest::main_at_event_wait;
            std::thread([=] {
                vxtest::await("main there");
                kill(server, SIGKILL);
            }).detach();
            for (;;) wmWaitEvents(250), wmProcessEvents();
        },
        20);
    ASSERT_TRUE(vxtest::xorg_dummy_ends_within(60)) << "the killed server did not end";
    EXPECT_EQ(r.exit_code, 1) << r.file("never") << r.out;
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

namespace {

// The server killed at a call of the X11 backend: when the hook meets the call for the nth time,
// the server is killed at a moment the run reaches by construction (no timer), and the killing
// thread goes on only once the server is dead (its connections closed).
const char* kill_call = nullptr;
int kill_nth = 0;
bool kill_off_main_thread = false;  // counts the calls of the other threads only
std::atomic<int> kill_seen{0};
pid_t kill_server = 0;

// A run that never gets where its row needs it ends with 97 and says where, far past what a busy
// machine takes.
[[noreturn]] void never(const std::string& what) {
    vxtest::write_file("never", what);
    _exit(97);
}

std::string proc_stat_after_name(const std::string& path) {
    std::string stat = vxtest::read_file(path);
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? std::string() : stat.substr(close + 2);
}

// Dead: gone, or a zombie that its parent (the test) has not reaped yet.
void wait_until_dead(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::string state = proc_stat_after_name("/proc/" + std::to_string(pid) + "/stat");
        if (state.empty() || state[0] == 'Z') return;
        if (std::chrono::steady_clock::now() > deadline) never("the killed server never died");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Kills the server and waits for its death. The file "killed" says first that the run reached its
// moment: a thread that meets the loss may end the process before the wait is over.
void kill_server_now() {
    vxtest::write_file("killed", "");
    FILE* calls = std::fopen("calls", "a");
    if (calls) std::fprintf(calls, "(the server killed)\n"), std::fclose(calls);
    kill(kill_server, SIGKILL);
    wait_until_dead(kill_server);
}

// Dead before the call is made; while a call waits on it (the server stopped at the call, killed
// once a thread sleeps on its connection, waiting for what the stopped server cannot send); or while the
// call runs on (killed, without a stop, when the calling thread has its first reply since the call
// began, or comes to its next call when the call waits on nothing: the call, or the one after it,
// meets the end of the stream in its requests after that).
enum KillMoment { BEFORE_THE_CALL, WHILE_IT_WAITS, WHILE_IT_RUNS };
KillMoment kill_moment = BEFORE_THE_CALL;

std::atomic<bool> kill_armed{false};
std::atomic<pid_t> kill_thread{0};  // WHILE_IT_RUNS: the calling thread

// Whether a thread of this process (but the calling one) sleeps in poll on a socket, as XCB waits for a
// reply, or Xlib for events, on its connection. With the server stopped, it waits on the server: the
// poll's array lies in its own stack, still in place while it sleeps.
bool a_thread_waits_on_the_server() {
    DIR* tasks = opendir("/proc/self/task");
    bool found = false;
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
        if (tid <= 0 || tid == gettid()) continue;
        std::string task = "/proc/self/task/" + std::to_string(tid);
        std::string state = proc_stat_after_name(task + "/stat");
        if (state.empty() || state[0] != 'S') continue;
        long number = -1;
        unsigned long fds = 0, count = 0;
        std::string syscall_line = vxtest::read_file(task + "/syscall");
        if (std::sscanf(syscall_line.c_str(), "%ld %lx %lx", &number, &fds, &count) != 3) continue;
        if ((number != SYS_poll && number != SYS_ppoll) || !fds) continue;
        for (unsigned long i = 0; i < count && i < 8 && !found; i++) {
            int fd = reinterpret_cast<const pollfd*>(fds)[i].fd;
            char link[64] = {};
            std::string path = "/proc/self/fd/" + std::to_string(fd);
            found =
                readlink(path.c_str(), link, sizeof link - 1) > 0 && std::strncmp(link, "socket:", 7) == 0;
        }
        if (found) break;
    }
    if (tasks) closedir(tasks);
    return found;
}

void kill_server_at_the_call() {
    if (kill_moment == BEFORE_THE_CALL) return kill_server_now();
    if (kill_moment == WHILE_IT_RUNS) {
        kill_thread.store(gettid());
        kill_armed.store(true);
        return;
    }
    kill(kill_server, SIGSTOP);
    std::thread([] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!a_thread_waits_on_the_server()) {
            if (std::chrono::steady_clock::now() > deadline)
                never("no thread waited for a reply of the stopped server");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill_server_now();
    }).detach();
}

// Once a wait for a reply has its reply (see the XCB wrappers below).
void kill_after_reply() {
    if (kill_moment == WHILE_IT_RUNS && kill_thread.load() == gettid() && kill_armed.exchange(false))
        kill_server_now();
}

// Every call met, and the kill, go to the file "calls", to tell what a run reached.
void kill_at_call(const char* call) {
    FILE* calls = std::fopen("calls", "a");
    if (calls) std::fprintf(calls, "%s\n", call), std::fclose(calls);
    // The calling thread at a call after the one it was armed at.
    if (std::strncmp(call, "in ", 3) != 0 && kill_moment == WHILE_IT_RUNS && kill_thread.load() == gettid() &&
        kill_armed.exchange(false))
        kill_server_now();
    if (kill_off_main_thread && gettid() == getpid()) return;
    if (std::strcmp(call, kill_call) == 0 && ++kill_seen == kill_nth) kill_server_at_the_call();
}

enum ShowStep { AT_CALL, ON_FADE_THREAD, BEFORE_READ_BACK };

struct GlxLossCase {
    const char* name;
    const char* call;  // the backend's call the server dies at
    int nth;           // at its nth use
    ShowStep step;
    bool last = false;  // among the last calls to the server: too few follow to meet a server killed later
};

// Each GLX entry the show makes, at start-up (the renderer query, the first show's format, context and
// make-current, the four cleared frames), during the show (a frame's make-current and swap, a GL
// read-back, the ramp of a fade on its own thread) and on the way out (release and destruction). The
// swap interval's entry goes through the same check; the dummy server's GLX offers none.
const GlxLossCase kGlxLosses[] = {
    {"start-up: extension string", "glXQueryExtensionsString", 1, AT_CALL},
    {"start-up: renderer query", "glXQueryRendererIntegerMESA", 1, AT_CALL},
    {"start-up: framebuffer config", "glXChooseFBConfig", 1, AT_CALL},
    {"start-up: visual of the config", "glXGetVisualFromFBConfig", 1, AT_CALL},
    {"start-up: context creation", "glXCreateNewContext", 1, AT_CALL},
    {"start-up: first make-current", "glXMakeCurrent", 1, AT_CALL},
    {"start-up: first cleared frame", "glXSwapBuffers", 1, AT_CALL},
    {"show: make-current", "glXMakeCurrent", 6, AT_CALL},
    {"show: swap", "glXSwapBuffers", 8, AT_CALL},
    {"show: GL read-back", "", 0, BEFORE_READ_BACK},
    {"show: the fade thread's ramp", "XRRSetCrtcGamma", 3, ON_FADE_THREAD},
    {"way out: release of the context", "glXMakeCurrent release", 1, AT_CALL, true},
    {"way out: context destruction", "glXDestroyContext", 1, AT_CALL, true},
};

// The full-screen show at 1024 x 768 with a few frames (make-current, clear, swap, events, a read-back
// at the third) while a fade from black runs on its thread, then the window closed behind a fade and
// the normal end.
int run_show_losing_server(const GlxLossCase& c, KillMoment moment, pid_t server) {
    kill_moment = moment;
    kill_call = c.call;
    kill_nth = c.nth;
    kill_off_main_thread = c.step == ON_FADE_THREAD;
    kill_server = server;
    plat_x11_call_hook = kill_at_call;
    start_logging_with(true);
    write_full_screen_dialog();
    start_demo_modules();
    int32_t width = 0, height = 0, fullscreen = 0;
    creatwindow("losses", width, height, fullscreen);
    CHILD_CHECK(fullscreen == 1 && width == 1024 && height == 768);
    wmFade(1, 0.5f);
    for (int frame = 0; frame < 12; ++frame) {
        SYS_Sleep(10);
        wmMakeCurrent(demo_window);
        demo_gl::glClear(GL_COLOR_BUFFER_BIT);
        if (frame == 2 && c.step == BEFORE_READ_BACK) kill_server_at_the_call();
        if (frame == 2) {
            uint8_t pixel[4] = {};
            demo_gl::glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        }
        wmSwapBuffers(demo_window);
        wmProcessEvents();
    }
    // The fade's thread reaches its step before the fade is released, however busy the machine (the
    // frames then meet the loss); 60 s at most.
    for (int i = 0; i < 6000 && c.step == ON_FADE_THREAD && kill_seen.load() < c.nth; i++) {
        SYS_Sleep(10);
        wmProcessEvents();
    }
    wmFadeRelease();
    close_window();
    runtime_halt(0);
}

// The server killed at each GLX entry and GL call of the show, before the call, while it waits on
// the server or while it runs on: the run ends through the lost connection's way out (named on
// standard error and in the log, exit code 1, the log closed), never by a signal.
// One test per moment, so that each keeps within the test time limit on a busy machine.
class ServerKilledAtEachGlxEntry : public testing::TestWithParam<KillMoment> {};

TEST_P(ServerKilledAtEachGlxEntry, EndsThroughTheLostConnection) {
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    KillMoment moment = GetParam();
    {
        for (const GlxLossCase& entry : kGlxLosses) {
            if (moment == WHILE_IT_RUNS && entry.last) continue;
            GlxLossCase c = entry;
            const char* when = moment == BEFORE_THE_CALL  ? ", before the call"
                               : moment == WHILE_IT_WAITS ? ", while the call waits"
                                                          : ", while the call runs";
            std::string name = std::string(entry.name) + when;
            c.name = name.c_str();
            if (!vxtest::start_xorg_dummy()) FAIL() << c.name << ": " << vxtest::xorg_dummy().why;
            ASSERT_TRUE(vxtest::set_screen_mode(1400, 1050)) << c.name;
            pid_t server = vxtest::xorg_dummy().pid;
            std::string display = vxtest::xorg_dummy().display;
            auto r = vxtest::run_child([&] {
                if (!std::freopen("stderr.txt", "w", stderr)) return 90;
                return run_show_losing_server(c, moment, server);
            });
            bool reached = r.has_file("killed");
            bool ended = vxtest::xorg_dummy_ends_within(60);
            ASSERT_TRUE(reached) << c.name << ": the run never reached " << c.call << "\n"
                                 << r.file("never") << "\n"
                                 << r.out << r.file("calls");
            ASSERT_TRUE(ended) << c.name << ": the killed server did not end";
            std::string err = r.file("stderr.txt");
            EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.out << err;
            // Xlib may have written lines of its own before.
            std::string lost = "Connection to the X server " + display + " lost: the server closed it.\n";
            EXPECT_NE(err.find(lost), std::string::npos) << c.name << "\n" << err;
            std::string log = vxtest::mask(r.file("debug.log"));
            EXPECT_NE(log.find("[wm][x11][F:L:f()]  ! connection to the X server " + display +
                               " lost: the server closed it.\n"),
                      std::string::npos)
                << c.name << "\n"
                << log;
            std::string end = "\n--- End of log.\n\n";
            ASSERT_GE(log.size(), end.size()) << c.name;
            EXPECT_EQ(log.substr(log.size() - end.size()), end) << c.name << "\n" << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DisplayWaysOut, ServerKilledAtEachGlxEntry,
                         testing::Values(BEFORE_THE_CALL, WHILE_IT_WAITS, WHILE_IT_RUNS),
                         [](const testing::TestParamInfo<KillMoment>& info) {
                             return std::string(info.param == BEFORE_THE_CALL  ? "BeforeTheCall"
                                                : info.param == WHILE_IT_WAITS ? "WhileItWaits"
                                                                               : "WhileItRuns");
                         });

}  // namespace

namespace {

// What the main thread does when another client kills the show's connection (as xkill does, with
// XKillClient on its window) while the server lives: event steps or frames (it meets the loss and
// takes the lost connection's way out), a long step followed by a stop signal (the signal's restore
// meets it), or a file the error callback reports (its closing of the window meets it).
enum AfterKill { EVENT_STEPS_MEET_IT, FRAMES_MEET_IT, STOP_SIGNAL_AFTER, ERROR_CALLBACK_AFTER };

struct ClientKillCase {
    const char* name;
    AfterKill after;
    int exit_code;
};

const ClientKillCase kClientKills[] = {
    {"event steps", EVENT_STEPS_MEET_IT, 1},
    {"frames", FRAMES_MEET_IT, 1},
    {"SIGTERM after the kill", STOP_SIGNAL_AFTER, 128 + SIGTERM},
    {"error callback after the kill", ERROR_CALLBACK_AFTER, 1},
};

// Another client's XKillClient on the window, through a connection of its own.
void kill_client_of(uint32_t window) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    XSetErrorHandler(vxtest::ignore_x_errors);
    XKillClient(dpy, window);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

int run_client_killed(const ClientKillCase& c) {
    start_logging_with(true);
    write_full_screen_dialog();
    start_demo_modules();
    int32_t width = 0, height = 0, fullscreen = 0;
    creatwindow("killed", width, height, fullscreen);
    CHILD_CHECK(fullscreen == 1 && width == 1024 && height == 768);
    // Dark again, as during the show's fades: the ramp must come back too.
    wmFade(0, 0.0f);
    uint32_t window = plat_window_handle(demo_window->system_window);
    switch (c.after) {
        case EVENT_STEPS_MEET_IT:
            kill_client_of(window);
            for (;;) wmWaitEvents(250), wmProcessEvents();
        case FRAMES_MEET_IT:
            kill_client_of(window);
            for (;;) wmSwapBuffers(demo_window), SYS_Sleep(5);
        case STOP_SIGNAL_AFTER:
            kill_client_of(window);
            kill(getpid(), SIGTERM);
            for (;;) SYS_Sleep(1000);
        case ERROR_CALLBACK_AFTER:
            kill_client_of(window);
            SYS_FileOpen("0000_missing.mesh", 0);
            return 5;
    }
    return 6;
}

// The show's connection killed by another client while the server lives, from a larger and a smaller
// start mode and from a start screen larger than its mode: every way out after the loss puts back
// mode, screen size and ramp through a new connection, names no failure, and ends with its own code.
TEST(DisplayWaysOut, ConnectionKilledByAnotherClient) {
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    struct Start {
        int width, height, screen_width, screen_height;
    };
    for (Start start :
         {Start{1400, 1050, 1400, 1050}, Start{832, 624, 832, 624}, Start{1400, 1050, 1600, 1200}}) {
        for (const ClientKillCase& c : kClientKills) {
            std::string name = std::string(c.name) + " from " + std::to_string(start.width) + "x" +
                               std::to_string(start.height) + " on " + std::to_string(start.screen_width) +
                               "x" + std::to_string(start.screen_height);
            ASSERT_TRUE(
                vxtest::set_screen_mode(start.width, start.height, start.screen_width, start.screen_height))
                << name;
            vxtest::ScreenState before = vxtest::screen_state();
            ASSERT_EQ(before.screen_width, start.screen_width) << name;
            auto r = vxtest::run_child(
                [&] {
                    if (!std::freopen("stderr.txt", "w", stderr)) return 90;
                    return run_client_killed(c);
                },
                30);
            vxtest::ScreenState after = vxtest::screen_state();
            std::string err = r.file("stderr.txt");
            EXPECT_EQ(r.exit_code, c.exit_code) << name << "\n" << r.out << err;
            EXPECT_EQ(after.text(), before.text()) << name << "\n" << err;
            EXPECT_TRUE(after == before) << name << ": mode, screen or ramp differs";
            EXPECT_EQ(err.find("not restored"), std::string::npos) << name << "\n" << err;
            if (c.exit_code == 1) {
                std::string lost = "Connection to the X server " + vxtest::xorg_dummy().display +
                                   " lost: the server closed it.\n";
                EXPECT_NE(err.find(lost), std::string::npos) << name << "\n" << err;
            }
            std::string log = vxtest::mask(r.file("debug.log"));
            std::string end = "\n--- End of log.\n\n";
            ASSERT_GE(log.size(), end.size()) << name;
            EXPECT_EQ(log.substr(log.size() - end.size()), end) << name << "\n" << log;
        }
    }
}

}  // namespace

namespace {

enum SwitchLoss { SERVER_KILLED, CLIENT_KILLED };

uint32_t show_window = 0;
SwitchLoss switch_loss = SERVER_KILLED;

// At the second XRRSetCrtcConfig (the show's own switch is the first).
void lose_at_second_switch(const char* call) {
    if (std::strcmp(call, "XRRSetCrtcConfig") != 0 || ++kill_seen != 2) return;
    if (switch_loss == SERVER_KILLED)
        kill_server_now();
    else
        kill_client_of(show_window);
}

// The connection lost while the main thread is inside a mode switch, holding the display's lock:
// the way out's restore runs on that thread without taking the lock again. A killed server ends the
// run with code 1, the loss named and the log closed; a connection killed by another client also gets
// mode, screen size and ramp back.
TEST(DisplayWaysOut, LostInsideAModeSwitch) {
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    for (SwitchLoss loss : {CLIENT_KILLED, SERVER_KILLED}) {
        const char* name = loss == SERVER_KILLED ? "server killed" : "client killed";
        if (!vxtest::start_xorg_dummy()) FAIL() << name << ": " << vxtest::xorg_dummy().why;
        ASSERT_TRUE(vxtest::set_screen_mode(832, 624)) << name;
        vxtest::ScreenState before = vxtest::screen_state();
        pid_t server = vxtest::xorg_dummy().pid;
        std::string display = vxtest::xorg_dummy().display;
        auto r = vxtest::run_child(
            [&] {
                if (!std::freopen("stderr.txt", "w", stderr)) return 90;
                kill_server = server;
                switch_loss = loss;
                plat_x11_call_hook = lose_at_second_switch;
                start_logging_with(true);
                write_full_screen_dialog();
                start_demo_modules();
                int32_t width = 0, height = 0, fullscreen = 0;
                creatwindow("switch", width, height, fullscreen);
                CHILD_CHECK(fullscreen == 1 && width == 1024 && height == 768);
                show_window = plat_window_handle(demo_window->system_window);
                dmSetMode(1400, 1050, 32, 0.0f);
                return 7;
            },
            20);
        std::string err = r.file("stderr.txt");
        EXPECT_EQ(r.exit_code, 1) << name << "\n" << r.out << err;
        std::string lost = "Connection to the X server " + display + " lost: the server closed it.\n";
        EXPECT_EQ(err.compare(0, lost.size(), lost), 0) << name << "\n" << err;
        std::string log = vxtest::mask(r.file("debug.log"));
        std::string end = "\n--- End of log.\n\n";
        ASSERT_GE(log.size(), end.size()) << name;
        EXPECT_EQ(log.substr(log.size() - end.size()), end) << name << "\n" << log;
        if (loss == CLIENT_KILLED) {
            vxtest::ScreenState after = vxtest::screen_state();
            EXPECT_EQ(after.text(), before.text()) << name;
            EXPECT_TRUE(after == before) << name << ": mode, screen or ramp differs";
            EXPECT_EQ(err.find("not restored"), std::string::npos) << name << "\n" << err;
        } else {
            vxtest::stop_xorg_dummy();
        }
    }
}

}  // namespace

namespace {

// Two ways out meeting at a step that takes the display, made by construction: the platform layer's
// step hooks hold a thread at a step until the row's script, on a thread of the child's own, has
// fired the other way out and lets it go. No timer decides who comes first.
enum Side { MAIN_THREAD, OTHER_THREAD };

struct Step {
    const char* name = nullptr;  // a step hook's name
    Side side = MAIN_THREAD;
    int nth = 1;  // its nth meeting on that side
};

enum Op {
    WAIT,
    PASS,
    RELEASE,
    FIRE_SIGTERM,
    FIRE_SIGINT,
    CUT,
    SEGV_TO_MAIN,
    FAULT_ON_RELEASE,
    CUT_AT_REPLY,  // the main thread shuts the show's connection at its nth wait for a reply from now
};

struct ScriptStep {
    Op op;
    Step step{};  // WAIT: until a held step is reached; PASS: until a step is met; RELEASE: lets it go
    int nth = 0;  // CUT_AT_REPLY
};

// What the main thread does after the show's start and a few frames.
enum Route { SHOW_END, ERROR_CALLBACK_ROUTE, FATAL_ERROR_ROUTE };

struct MeetingCase {
    const char* name;
    Route route;
    std::vector<Step> holds;
    std::vector<ScriptStep> script;
    int exit_code;  // 128 + SIGSEGV: a crash, the display left as it is
    int start_width = 1400, start_height = 1050;
};

struct Holds {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::pair<std::string, int>, int> met;  // meetings by name and side
    std::vector<Step> holds;
    std::set<size_t> reached, released;
    size_t fault_on = static_cast<size_t>(-1);  // the hold whose thread faults when let go
};
Holds holds;
pid_t main_tid = 0;
std::atomic<int> replies_to_cut{0};  // the main thread's waits for a reply until the cut, 0: none

// Every wait for a reply on an XCB connection (Xlib's and GLX's own requests) passes here first, the
// executable exporting these two names (see CMakeLists.txt): at the nth wait of the main thread after
// CUT_AT_REPLY, the show's connection is shut, as when the server closes it while a call waits on it.
void count_reply_wait() {
    if (gettid() != main_tid || replies_to_cut.load() <= 0) return;
    if (replies_to_cut.fetch_sub(1) == 1) shutdown(ConnectionNumber(x11_display()), SHUT_RDWR);
}

// Another client's XKillClient on a pixmap made for it on the show's connection (which has no window
// yet at start-up).
void cut_the_show_connection() {
    Display* show = x11_display();
    Pixmap target =
        XCreatePixmap(show, DefaultRootWindow(show), 1, 1, DefaultDepth(show, DefaultScreen(show)));
    XSync(show, False);
    kill_client_of(static_cast<uint32_t>(target));
}

// A fault of the kernel's (not a sent signal) at a readable-looking address, as GLX's reading of an
// empty reply makes one.
void fault_now() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    volatile int value = *static_cast<volatile int*>(page);
    (void)value;
}

void at_step(const char* name) {
    Side side = gettid() == main_tid ? MAIN_THREAD : OTHER_THREAD;
    bool fault = false;
    {
        std::unique_lock<std::mutex> lock(holds.m);
        int n = ++holds.met[{name, side}];
        holds.cv.notify_all();
        for (size_t i = 0; i < holds.holds.size(); i++) {
            const Step& s = holds.holds[i];
            if (std::strcmp(s.name, name) != 0 || s.side != side || s.nth != n) continue;
            holds.reached.insert(i);
            holds.cv.notify_all();
            holds.cv.wait(lock, [&] { return holds.released.count(i) != 0; });
            fault = holds.fault_on == i;
        }
    }
    if (fault) fault_now();
}

// Waits for a condition on the holds; a run that never gets there ends with 97 and says where,
// far past what a busy machine takes.
template <class Ready>
void wait_for(const char* what, Ready ready) {
    std::unique_lock<std::mutex> lock(holds.m);
    if (!holds.cv.wait_for(lock, std::chrono::seconds(60), ready)) {
        vxtest::write_file("never", what);
        _exit(97);
    }
}

size_t hold_index(const Step& s) {
    for (size_t i = 0; i < holds.holds.size(); i++)
        if (std::strcmp(holds.holds[i].name, s.name) == 0 && holds.holds[i].side == s.side &&
            holds.holds[i].nth == s.nth)
            return i;
    vxtest::write_file("never", std::string("no hold at ") + s.name);
    _exit(96);
}

void run_script(const std::vector<ScriptStep>& script) {
    for (const ScriptStep& s : script) {
        switch (s.op) {
            case WAIT: {
                size_t i = hold_index(s.step);
                wait_for(s.step.name, [&] { return holds.reached.count(i) != 0; });
                break;
            }
            case PASS:
                wait_for(s.step.name, [&] { return holds.met[{s.step.name, s.step.side}] >= s.step.nth; });
                break;
            case RELEASE: {
                size_t i = hold_index(s.step);
                std::lock_guard<std::mutex> lock(holds.m);
                holds.released.insert(i);
                holds.cv.notify_all();
                break;
            }
            case FIRE_SIGTERM:
                kill(getpid(), SIGTERM);
                break;
            case FIRE_SIGINT:
                kill(getpid(), SIGINT);
                break;
            case CUT:
                cut_the_show_connection();
                break;

            case SEGV_TO_MAIN:
                tgkill(getpid(), main_tid, SIGSEGV);
                break;
            case CUT_AT_REPLY:
                replies_to_cut.store(s.nth);
                break;
            case FAULT_ON_RELEASE:
                holds.fault_on = hold_index(s.step);
                break;
        }
    }
}

int run_meeting(const MeetingCase& c) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    main_tid = gettid();
    holds.holds = c.holds;
    plat_step_hook = at_step;
    plat_x11_call_hook = at_step;
    std::thread([&c] { run_script(c.script); }).detach();
    start_logging_with(true);
    write_full_screen_dialog();
    start_demo_modules();
    int32_t width = 0, height = 0, fullscreen = 0;
    creatwindow("meetings", width, height, fullscreen);
    for (int frame = 0; frame < 3; ++frame) {
        wmMakeCurrent(demo_window);
        demo_gl::glClear(GL_COLOR_BUFFER_BIT);
        wmSwapBuffers(demo_window);
        wmProcessEvents();
    }
    at_step("show: way out");
    switch (c.route) {
        case SHOW_END:
            close_window();
            runtime_halt(0);
        case ERROR_CALLBACK_ROUTE:
            user_keeps(false, 0);
            SYS_FileOpen("0000_missing.mesh", 0);
            return 5;
        case FATAL_ERROR_ROUTE:
            fatal_error("Unable to load music.");
    }
    return 6;
}

constexpr Side M = MAIN_THREAD, O = OTHER_THREAD;
const Step kStartFade{"fade", M, 1}, kClosingFade{"fade", M, 2}, kClosingFadeWaits{"fade: waiting", M, 2},
    kClosingFadeDone{"fade: done", M, 2}, kModeSwitch{"XRRSetCrtcConfig", M, 1},
    kModeSwitchWaits{"mode switch: waiting", M, 1}, kModeSwitchDone{"mode switch: done", M, 1},
    kFadeThreadStep{"XRRSetCrtcGamma", O, 1}, kGlxEntry{"in glXSwapBuffers", M, 1},
    kMainRestores{"restore", M, 1}, kSignalRestores{"restore", O, 1}, kSignalWaits{"restore: waiting", O, 1},
    kSignalRestored{"restore: done", O, 1}, kSignalLetsGo{"display: let go", O, 1},
    kWayOut{"show: way out", M, 1}, kErrorFadeWaits{"fade: waiting", M, 2},
    kRendererInfo{"renderer info", M, 1}, kMainRestoreWaits{"restore: waiting", M, 1},
    kExtensionQuery{"in glXQueryExtensionsString", M, 1};

const MeetingCase kMeetings[] = {
    // The main thread holds the display (start fade, mode switch, closing fade, a GLX entry) when a stop
    // signal or a cut connection comes, or both: the signal's restore waits for it and finds nothing held
    // by a thread that stopped for good.
    {"start fade x SIGTERM",
     SHOW_END,
     {kStartFade},
     {{WAIT, kStartFade}, {FIRE_SIGTERM}, {PASS, kSignalWaits}, {RELEASE, kStartFade}},
     143},
    {"start fade x cut connection",
     SHOW_END,
     {kStartFade},
     {{WAIT, kStartFade}, {CUT}, {RELEASE, kStartFade}},
     1},
    {"start fade x SIGINT, then cut connection",
     SHOW_END,
     {kStartFade},
     {{WAIT, kStartFade}, {FIRE_SIGINT}, {PASS, kSignalWaits}, {CUT}, {RELEASE, kStartFade}},
     130},
    {"mode switch x SIGTERM",
     SHOW_END,
     {kModeSwitch},
     {{WAIT, kModeSwitch}, {FIRE_SIGTERM}, {PASS, kSignalWaits}, {RELEASE, kModeSwitch}},
     143},
    {"mode switch x cut connection, from a smaller mode",
     SHOW_END,
     {kModeSwitch},
     {{WAIT, kModeSwitch}, {CUT}, {RELEASE, kModeSwitch}},
     1,
     832,
     624},
    {"mode switch x SIGTERM, then cut connection",
     SHOW_END,
     {kModeSwitch},
     {{WAIT, kModeSwitch}, {FIRE_SIGTERM}, {PASS, kSignalWaits}, {CUT}, {RELEASE, kModeSwitch}},
     143,
     832,
     624},
    {"waiting mode switch x SIGTERM restored before it",
     SHOW_END,
     {kModeSwitchWaits, kSignalRestored},
     {{WAIT, kModeSwitchWaits},
      {FIRE_SIGTERM},
      {WAIT, kSignalRestored},
      {RELEASE, kModeSwitchWaits},
      {PASS, kModeSwitchDone},
      {RELEASE, kSignalRestored}},
     143},
    // The same, the waiting thread let go the moment the restore lets go of the display's lock: the
    // display is frozen before that, not only by the restore's end.
    {"waiting mode switch x SIGTERM whose restore has just let go of the display",
     SHOW_END,
     {kModeSwitchWaits, kSignalLetsGo},
     {{WAIT, kModeSwitchWaits},
      {FIRE_SIGTERM},
      {WAIT, kSignalLetsGo},
      {RELEASE, kModeSwitchWaits},
      {PASS, kModeSwitchDone},
      {RELEASE, kSignalLetsGo}},
     143},
    {"start-up's first GLX entries x cut connection",
     SHOW_END,
     {kRendererInfo},
     {{WAIT, kRendererInfo}, {CUT}, {RELEASE, kRendererInfo}},
     1},
    {"start-up's extension query x cut connection, a fault inside the call",
     SHOW_END,
     {kExtensionQuery},
     {{WAIT, kExtensionQuery}, {CUT}, {FAULT_ON_RELEASE, kExtensionQuery}, {RELEASE, kExtensionQuery}},
     1},
    // The start-up's first GLX call (the extension string) waits on several replies while the driver
    // loads: the connection shut at each of them.
    {"start-up's first GLX call, connection shut at its 1st reply",
     SHOW_END,
     {kRendererInfo},
     {{WAIT, kRendererInfo}, {CUT_AT_REPLY, {}, 1}, {RELEASE, kRendererInfo}},
     1},
    {"start-up's first GLX call, connection shut at its 2nd reply",
     SHOW_END,
     {kRendererInfo},
     {{WAIT, kRendererInfo}, {CUT_AT_REPLY, {}, 2}, {RELEASE, kRendererInfo}},
     1},
    {"start-up's first GLX call, connection shut at its 3rd reply",
     SHOW_END,
     {kRendererInfo},
     {{WAIT, kRendererInfo}, {CUT_AT_REPLY, {}, 3}, {RELEASE, kRendererInfo}},
     1},
    {"start-up's first GLX call, connection shut at its 5th reply",
     SHOW_END,
     {kRendererInfo},
     {{WAIT, kRendererInfo}, {CUT_AT_REPLY, {}, 5}, {RELEASE, kRendererInfo}},
     1},
    {"start-up's first GLX call, connection shut at its 7th reply",
     SHOW_END,
     {kRendererInfo},
     {{WAIT, kRendererInfo}, {CUT_AT_REPLY, {}, 7}, {RELEASE, kRendererInfo}},
     1},
    {"GLX entry x SIGTERM",
     SHOW_END,
     {kGlxEntry},
     {{WAIT, kGlxEntry}, {FIRE_SIGTERM}, {PASS, kSignalWaits}, {RELEASE, kGlxEntry}},
     143},
    {"GLX entry x cut connection",
     SHOW_END,
     {kGlxEntry},
     {{WAIT, kGlxEntry}, {CUT}, {RELEASE, kGlxEntry}},
     1},
    {"GLX entry x cut connection, a fault inside the call",
     SHOW_END,
     {kGlxEntry},
     {{WAIT, kGlxEntry}, {CUT}, {FAULT_ON_RELEASE, kGlxEntry}, {RELEASE, kGlxEntry}},
     1},
    {"GLX entry x SIGSEGV sent, the connection alive",
     SHOW_END,
     {kGlxEntry},
     {{WAIT, kGlxEntry}, {SEGV_TO_MAIN}, {RELEASE, kGlxEntry}},
     128 + SIGSEGV},
    {"frames x SIGSEGV sent",
     SHOW_END,
     {kWayOut},
     {{WAIT, kWayOut}, {SEGV_TO_MAIN}, {RELEASE, kWayOut}},
     128 + SIGSEGV},
    // Escape's end: the closing fade, its thread and the exit's restore.
    {"closing fade x SIGTERM",
     SHOW_END,
     {kClosingFade},
     {{WAIT, kClosingFade}, {FIRE_SIGTERM}, {PASS, kSignalWaits}, {RELEASE, kClosingFade}},
     143},
    {"closing fade x cut connection",
     SHOW_END,
     {kClosingFade},
     {{WAIT, kClosingFade}, {CUT}, {RELEASE, kClosingFade}},
     1},
    {"closing fade x SIGTERM, then cut connection",
     SHOW_END,
     {kClosingFade},
     {{WAIT, kClosingFade}, {FIRE_SIGTERM}, {PASS, kSignalWaits}, {CUT}, {RELEASE, kClosingFade}},
     143},
    {"waiting closing fade x SIGINT restored before it",
     SHOW_END,
     {kClosingFadeWaits, kSignalRestored},
     {{WAIT, kClosingFadeWaits},
      {FIRE_SIGINT},
      {WAIT, kSignalRestored},
      {RELEASE, kClosingFadeWaits},
      {PASS, kClosingFadeDone},
      {RELEASE, kSignalRestored}},
     130},
    {"waiting closing fade x SIGINT whose restore has just let go of the display",
     SHOW_END,
     {kClosingFadeWaits, kSignalLetsGo},
     {{WAIT, kClosingFadeWaits},
      {FIRE_SIGINT},
      {WAIT, kSignalLetsGo},
      {RELEASE, kClosingFadeWaits},
      {PASS, kClosingFadeDone},
      {RELEASE, kSignalLetsGo}},
     130},
    // The main thread waits after the closing fade until its thread has made a step.
    {"fade thread step x SIGTERM",
     SHOW_END,
     {kClosingFadeDone, kFadeThreadStep},
     {{WAIT, kFadeThreadStep},
      {FIRE_SIGTERM},
      {PASS, kSignalWaits},
      {RELEASE, kFadeThreadStep},
      {RELEASE, kClosingFadeDone}},
     143},
    {"fade thread step x cut connection",
     SHOW_END,
     {kClosingFadeDone, kFadeThreadStep},
     {{WAIT, kFadeThreadStep},
      {CUT},
      {RELEASE, kClosingFadeDone},
      {PASS, kMainRestoreWaits},
      {RELEASE, kFadeThreadStep}},
     1},
    {"normal end's restore x SIGTERM",
     SHOW_END,
     {kMainRestores},
     {{WAIT, kMainRestores}, {FIRE_SIGTERM}, {RELEASE, kMainRestores}},
     0},
    {"normal end's restore x cut connection",
     SHOW_END,
     {kMainRestores},
     {{WAIT, kMainRestores}, {CUT}, {RELEASE, kMainRestores}},
     0},
    // The stop signal's restore holds the display when the main thread takes its own way out.
    {"SIGTERM's restore x Escape",
     SHOW_END,
     {kWayOut, kSignalRestores},
     {{WAIT, kWayOut},
      {FIRE_SIGTERM},
      {WAIT, kSignalRestores},
      {RELEASE, kWayOut},
      {PASS, kClosingFadeWaits},
      {RELEASE, kSignalRestores}},
     143},
    {"SIGTERM's restore x error callback",
     ERROR_CALLBACK_ROUTE,
     {kWayOut, kSignalRestores},
     {{WAIT, kWayOut},
      {FIRE_SIGTERM},
      {WAIT, kSignalRestores},
      {RELEASE, kWayOut},
      {PASS, kErrorFadeWaits},
      {RELEASE, kSignalRestores}},
     143},
    {"SIGTERM's restore x fatal error",
     FATAL_ERROR_ROUTE,
     {kWayOut, kSignalRestores},
     {{WAIT, kWayOut},
      {FIRE_SIGTERM},
      {WAIT, kSignalRestores},
      {RELEASE, kWayOut},
      {RELEASE, kSignalRestores}},
     143},
    {"SIGTERM's restore x cut connection",
     SHOW_END,
     {kWayOut, kSignalRestores},
     {{WAIT, kWayOut}, {FIRE_SIGTERM}, {WAIT, kSignalRestores}, {CUT}, {RELEASE, kSignalRestores}},
     143},
    // The error callback's and the fatal error's ways out, and the cut connection's own restore.
    {"error callback's closing fade x SIGTERM",
     ERROR_CALLBACK_ROUTE,
     {kClosingFade},
     {{WAIT, kClosingFade}, {FIRE_SIGTERM}, {PASS, kSignalWaits}, {RELEASE, kClosingFade}},
     143},
    {"fatal error's restore x SIGTERM",
     FATAL_ERROR_ROUTE,
     {kMainRestores},
     {{WAIT, kMainRestores}, {FIRE_SIGTERM}, {RELEASE, kMainRestores}},
     0},
    {"cut connection's restore x SIGTERM",
     SHOW_END,
     {kWayOut, kMainRestores},
     {{WAIT, kWayOut},
      {CUT},
      {RELEASE, kWayOut},
      {WAIT, kMainRestores},
      {FIRE_SIGTERM},
      {RELEASE, kMainRestores}},
     1},
};

// Every meeting of two ways out at a step that holds the display: the first to claim the way out puts
// back mode, screen size and ramp once and whole, names no failure, and ends with its own code within
// the deadline; a SIGSEGV sent to the show ends it as a crash. One test per row, each on a server of
// its own.
void PrintTo(const MeetingCase& c, std::ostream* out) { *out << c.name; }

class TwoWaysOutMeet : public testing::TestWithParam<MeetingCase> {};

TEST_P(TwoWaysOutMeet, AtAStepThatHoldsTheDisplay) {
    const MeetingCase& c = GetParam();
    if (!vxtest::start_xorg_dummy())
        GTEST_SKIP() << "Xorg with the dummy driver cannot start: " << vxtest::xorg_dummy().why;
    ASSERT_TRUE(vxtest::set_screen_mode(c.start_width, c.start_height)) << c.name;
    vxtest::ScreenState before = vxtest::screen_state();
    auto r = vxtest::run_child(
        [&] {
            if (!std::freopen("stderr.txt", "w", stderr)) return 90;
            return run_meeting(c);
        },
        120);
    vxtest::ScreenState after = vxtest::screen_state();
    std::string err = r.file("stderr.txt");
    std::string log = vxtest::mask(r.file("debug.log"));
    bool crash = c.exit_code == 128 + SIGSEGV;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler reports the crash and exits.
    if (crash && r.exit_code != 0 && err.find("SEGV") != std::string::npos) r.exit_code = c.exit_code;
#endif
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << err << r.file("never") << "\n" << log;
    if (crash) return;
    EXPECT_EQ(after.text(), before.text()) << c.name << "\n" << err;
    EXPECT_TRUE(after == before) << c.name << ": mode, screen or ramp differs";
    EXPECT_EQ(err.find("not restored"), std::string::npos) << c.name << "\n" << err;
    EXPECT_EQ(log.find("cut short"), std::string::npos) << c.name << "\n" << log;
    // The show's normal end leaves its log as it is; every other way out closes it.
    if (c.route == SHOW_END && c.exit_code == 0) return;
    std::string end = "\n--- End of log.\n\n";
    ASSERT_GE(log.size(), end.size()) << c.name;
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << c.name << "\n" << log;
}

std::string meeting_name(const testing::TestParamInfo<MeetingCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; p++)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(DisplayWaysOut, TwoWaysOutMeet, testing::ValuesIn(kMeetings), meeting_name);

}  // namespace

// The reply waits of XCB, counted for CUT_AT_REPLY and passed on to XCB's own.
extern "C" void* xcb_wait_for_reply(xcb_connection_t* c, unsigned int request, xcb_generic_error_t** e) {
    using Wait = void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**);
    static Wait next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "xcb_wait_for_reply"));
    count_reply_wait();
    void* reply = next(c, request, e);
    kill_after_reply();
    return reply;
}

extern "C" void* xcb_wait_for_reply64(xcb_connection_t* c, uint64_t request, xcb_generic_error_t** e) {
    using Wait = void* (*)(xcb_connection_t*, uint64_t, xcb_generic_error_t**);
    static Wait next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "xcb_wait_for_reply64"));
    count_reply_wait();
    void* reply = next(c, request, e);
    kill_after_reply();
    return reply;
}
