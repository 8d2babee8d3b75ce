// The X11 backend: the main display is the primary RandR output and its CRTC; modes are
// switched with XRRSetCrtcConfig; fades write the CRTC's gamma ramp. The windows, events and
// the connection and its loss are here; OpenGL through GLX is in glx.cpp.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/cfg.h"
#include "framework/core/exit.h"
#include "framework/core/log.h"
#include "framework/platform/backend.h"
#include "framework/platform/glx.h"
#include "framework/platform/x11.h"
#include "framework/platform/x11_events.h"

namespace {

constexpr double kFadeStepSeconds = 0.016;

struct StartConfig {
    bool saved;
    RRMode mode;
    int x, y;
    Rotation rotation;
    RROutput* outputs;
    int output_count;
    int screen_width, screen_height, screen_mm_width, screen_mm_height;
    int mode_width, mode_height;  // of the start mode, for the failure text
};

struct Gamma {
    bool saved;
    bool changed;
    int size;
    uint16_t* raw;   // the ramp found at first use, 3 x size (red, green, blue)
    uint16_t* base;  // what a blend of 0 shows: raw, or linear when raw is all zero
};

struct FadeJob {
    char display_name[256];
    RRCrtc crtc;
    float from, to, seconds;
};

struct X11 {
    Display* dpy;
    char name[256];  // the display's name, for a new connection to the same server
    // A new connection for putting the display back once the main one is lost (another client
    // may have killed ours while the server lives); opened at most once.
    Display* restore_dpy;
    bool restore_tried;
    int screen;
    Window root;
    bool randr;
    RROutput output;
    RRCrtc crtc;
    int bits;
    bool mode_changed;
    StartConfig start;
    Gamma gamma;
    bool fade_thread_running;
    pthread_t fade_thread;
    FadeJob fade_job;
};

X11 x;
std::atomic<bool> fade_cancel{false};
std::atomic<int> last_x_error{0};
// The error code of the latest X error, kept for the failure text.
std::atomic<int> named_x_error{0};
// Set when the connection to the server is lost: from then on no call goes to the server.
std::atomic<bool> connection_lost{false};
std::atomic<bool> fade_connection_lost{false};
std::atomic<bool> restore_connection_lost{false};
// Mark the fade's and the restore's connections for on_connection_lost.
char fade_connection_tag;
char restore_connection_tag;

// The connection and the first request of the display change being checked: an error of an earlier
// request (an asynchronous one of a window or GLX call, or another thread's) is not its answer.
std::atomic<Display*> checked_dpy{nullptr};
std::atomic<unsigned long> checked_from{0};

// X errors are recorded, never fatal: the calls that can fail are checked after an XSync.
int on_x_error(Display* dpy, XErrorEvent* event) {
    if (dpy == checked_dpy.load() && event->serial < checked_from.load()) return 0;
    last_x_error.store(event->error_code);
    named_x_error.store(event->error_code);
    return 0;
}

void clear_x_error() {
    last_x_error.store(0);
    named_x_error.store(0);
}

// Clears the recorded error before a display change made through dpy; only the errors of its own
// requests count. The mark is read without the display's lock, which a thread that met the loss may
// still hold: another thread's request at the same moment only lowers it.
void clear_x_error_for(Display* dpy) {
    checked_from.store(NextRequest(dpy));
    checked_dpy.store(dpy);
    clear_x_error();
}

bool x_error_after_sync(Display* dpy) {
    XSync(dpy, False);
    return last_x_error.exchange(0) != 0;
}

bool lost() { return connection_lost.load(); }

// The connection that display modes and gamma ramps go through: the main one, or once it is lost,
// the one opened to put the display back.
Display* dm() { return x.restore_dpy ? x.restore_dpy : x.dpy; }
bool dm_lost() { return x.restore_dpy ? restore_connection_lost.load() : lost(); }

// What the server answered a call: the latest X error by name, else the status the call returned.
std::string server_answer(const char* call, int status) {
    if (dm_lost()) return std::string("the connection to the X server is lost");
    char text[128] = "";
    int code = named_x_error.load();
    if (code != 0) {
        XGetErrorText(dm(), code, text, sizeof text);
        return std::string(call) + " answered " + text;
    }
    return std::string(call) + " returned status " + std::to_string(status);
}

// The connection's end, seen inside an Xlib call. Xlib would call exit() while it holds the
// display's lock, and the exit's own restore would then wait on that lock; the way out is ours
// instead. The thread already leaving (a stop signal's restore) only notes the loss: its further
// calls fail at once and it goes on to its end.
// A connection being opened keeps Xlib's own exit handler, which calls exit(), until XOpenDisplay
// returns; a loss met inside the opening jumps back to the opener instead, which takes it as a
// connection that cannot be opened.
thread_local sigjmp_buf* opening_jump = nullptr;

int on_x_io_error(Display*) {
    if (opening_jump) siglongjmp(*opening_jump, 1);
    return 0;
}

// The end of the stream waits on the connection's socket: the server closed it. Safe in a signal
// handler.
bool socket_at_end(int socket) {
    pollfd fd{socket, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return false;
    if (fd.revents & (POLLHUP | POLLERR)) return true;
    char byte = 0;
    return recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The one way out after the main connection is lost: named on standard error and in the log, the
// exit hooks, the log closed, exit code 1. in_xlib: called inside Xlib, which holds the display's
// lock for this thread.
[[noreturn]] void leave_connection_lost(Display* dpy, const char* why, bool in_xlib) {
    const char* name = DisplayString(dpy);
    std::fprintf(stderr, "Connection to the X server %s lost: %s.\n", name ? name : "", why);
    SYS_Log(1, "[wm][x11][%s:%d:%s()]  ! connection to the X server %s lost: %s.\n", SYS_HERE,
            name ? name : "", why);
    if (!sys_exit_claim()) {
        // Another thread is leaving: let its calls fail at once instead of waiting for this
        // thread's hold on the connection or on the display, and wait for the end here.
        if (in_xlib) XUnlockDisplay(dpy);
        plat_release_display_for_good();
        for (;;) pause();
    }
    sys_exit_closing_log(1);
}

void on_connection_lost(Display* dpy, void* data) {
    if (data == &restore_connection_tag) {
        // The restore's own connection: the restore names what it could not put back.
        restore_connection_lost.store(true);
        return;
    }
    if (data) {
        // The fade's own connection: the fade stops, the main connection tells the rest.
        fade_connection_lost.store(true);
        return;
    }
    connection_lost.store(true);
    if (sys_exit_owned_here()) return;
    // Xlib leaves errno from its last read or write: an end of the stream shows as one of these, or
    // leaves it as it was, which the socket then tells.
    int err = errno;
    bool closed = err == 0 || err == EAGAIN || err == EINTR || err == EPIPE || err == ECONNRESET ||
                  socket_at_end(ConnectionNumber(dpy));
    leave_connection_lost(dpy, closed ? "the server closed it" : std::strerror(err), true);
}

// The size of the screen as the server has it now: Xlib's DisplayWidth and DisplayHeight keep
// the size of the connection's start, which a mode switch does not update.
bool screen_size(int* width, int* height) {
    Window root = 0;
    int gx = 0, gy = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (dm_lost() || !XGetGeometry(dm(), x.root, &root, &gx, &gy, &w, &h, &border, &depth)) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Bits per pixel of the root window's depth (32 for depth 24).
int root_bits(Display* dpy, int screen) {
    int depth = DefaultDepth(dpy, screen);
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count);
    int bits = depth;
    for (int i = 0; formats && i < count; i++)
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    if (formats) XFree(formats);
    return bits;
}

float mode_refresh(const XRRModeInfo& m) {
    if (m.dotClock == 0 || m.hTotal == 0 || m.vTotal == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * m.vTotal));
}

const XRRModeInfo* find_mode_info(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; i++)
        if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
}

// The primary output, else the first connected output with a CRTC.
void find_main_output() {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
    if (!res) return;
    RROutput primary = XRRGetOutputPrimary(x.dpy, x.root);
    for (int pass = 0; pass < 2 && !x.crtc; pass++) {
        for (int i = 0; i < res->noutput && !x.crtc; i++) {
            if (pass == 0 && res->outputs[i] != primary) continue;
            XRROutputInfo* info = XRRGetOutputInfo(x.dpy, res, res->outputs[i]);
            if (info && info->connection == RR_Connected && info->crtc) {
                x.output = res->outputs[i];
                x.crtc = info->crtc;
            }
            if (info) XRRFreeOutputInfo(info);
        }
    }
    XRRFreeScreenResources(res);
}

void save_start_config() {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
    if (!res) return;
    XRRCrtcInfo* ci = XRRGetCrtcInfo(x.dpy, res, x.crtc);
    if (ci) {
        x.start.mode = ci->mode;
        x.start.x = ci->x;
        x.start.y = ci->y;
        x.start.rotation = ci->rotation;
        const XRRModeInfo* m = find_mode_info(res, ci->mode);
        x.start.mode_width = m ? static_cast<int>(m->width) : 0;
        x.start.mode_height = m ? static_cast<int>(m->height) : 0;
        x.start.output_count = ci->noutput;
        x.start.outputs = new RROutput[ci->noutput > 0 ? ci->noutput : 1];
        for (int i = 0; i < ci->noutput; i++) x.start.outputs[i] = ci->outputs[i];
        if (!screen_size(&x.start.screen_width, &x.start.screen_height)) {
            x.start.screen_width = DisplayWidth(x.dpy, x.screen);
            x.start.screen_height = DisplayHeight(x.dpy, x.screen);
        }
        x.start.screen_mm_width = DisplayWidthMM(x.dpy, x.screen);
        x.start.screen_mm_height = DisplayHeightMM(x.dpy, x.screen);
        x.start.saved = true;
        XRRFreeCrtcInfo(ci);
    }
    XRRFreeScreenResources(res);
}

// Opens a connection whose loss goes to on_connection_lost with the tag; null when it cannot be
// opened, or is lost while it opens.
Display* open_display(const char* name, void* tag) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        opening_jump = nullptr;
        return nullptr;
    }
    opening_jump = &jump;
    Display* dpy = XOpenDisplay(name);
    opening_jump = nullptr;
    if (dpy) XSetIOErrorExitHandler(dpy, on_connection_lost, tag);
    return dpy;
}

int x11_open() {
    XInitThreads();
    x = X11{};
    connection_lost.store(false);
    restore_connection_lost.store(false);
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    x.dpy = open_display(nullptr, nullptr);
    if (!x.dpy) return -1;
    std::snprintf(x.name, sizeof x.name, "%s", DisplayString(x.dpy));
    glx_install_segv_handler();
    x.screen = DefaultScreen(x.dpy);
    x.root = RootWindow(x.dpy, x.screen);
    x.bits = root_bits(x.dpy, x.screen);
    // Held keys then repeat as presses only, without a release before each.
    XkbSetDetectableAutoRepeat(x.dpy, True, nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    x.randr = XRRQueryExtension(x.dpy, &event_base, &error_base) && XRRQueryVersion(x.dpy, &major, &minor) &&
              (major > 1 || (major == 1 && minor >= 2));
    if (x.randr) find_main_output();
    if (x.crtc) save_start_config();
    return 0;
}

void free_gamma() {
    delete[] x.gamma.raw;
    delete[] x.gamma.base;
    x.gamma = Gamma{};
}

int x11_current_mode(plat_mode_t* out) {
    int width = 0, height = 0;
    if (!screen_size(&width, &height)) {
        width = DisplayWidth(dm(), x.screen);
        height = DisplayHeight(dm(), x.screen);
    }
    *out = plat_mode_t{width, height, x.bits, 0.0f};
    if (!x.crtc || dm_lost()) return 0;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dm(), x.root);
    if (!res) return 0;
    XRRCrtcInfo* ci = XRRGetCrtcInfo(dm(), res, x.crtc);
    const XRRModeInfo* m = ci ? find_mode_info(res, ci->mode) : nullptr;
    if (m) *out = plat_mode_t{static_cast<int32_t>(m->width), static_cast<int32_t>(m->height), x.bits, mode_refresh(*m)};
    if (ci) XRRFreeCrtcInfo(ci);
    XRRFreeScreenResources(res);
    return 0;
}

// Calls visit(mode info) for every mode of the main output in the server's order.
template <class Visit>
void for_each_output_mode(Visit visit) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dm(), x.root);
    if (!res) return;
    XRROutputInfo* info = XRRGetOutputInfo(dm(), res, x.output);
    for (int i = 0; info && i < info->nmode; i++) {
        const XRRModeInfo* m = find_mode_info(res, info->modes[i]);
        if (m && !visit(*m)) break;
    }
    if (info) XRRFreeOutputInfo(info);
    XRRFreeScreenResources(res);
}

int x11_list_modes(plat_mode_t* out, int32_t max) {
    if (!x.crtc) {
        if (max > 0) x11_current_mode(out);
        return 1;
    }
    int32_t count = 0;
    for_each_output_mode([&](const XRRModeInfo& m) {
        if (count < max)
            out[count] = plat_mode_t{static_cast<int32_t>(m.width), static_cast<int32_t>(m.height), x.bits,
                                     mode_refresh(m)};
        count++;
        return true;
    });
    return count;
}

int scaled_mm(int pixels, int start_pixels, int start_mm) {
    if (start_pixels <= 0) return pixels;
    return static_cast<int>(std::llrint(static_cast<double>(pixels) * start_mm / start_pixels));
}

void set_screen_size(int width, int height) {
    XRRSetScreenSize(dm(), x.root, width, height,
                     scaled_mm(width, x.start.screen_width, x.start.screen_mm_width),
                     scaled_mm(height, x.start.screen_height, x.start.screen_mm_height));
}

bool set_screen_size_checked(int width, int height) {
    clear_x_error_for(dm());
    set_screen_size(width, height);
    return !x_error_after_sync(dm()) && !dm_lost();
}

// Puts the main CRTC in the given mode with the start position, rotation and outputs. The
// screen grows before the switch and shrinks after it, to the bounding box of all CRTCs. The
// screen's size is the server's, read afresh. On failure the reason is in the failure text.
int apply_crtc_mode(RRMode mode, int width, int height) {
    int old_w = 0, old_h = 0;
    XRRScreenResources* res = dm_lost() ? nullptr : XRRGetScreenResourcesCurrent(dm(), x.root);
    if (!res || !screen_size(&old_w, &old_h)) {
        if (res) XRRFreeScreenResources(res);
        plat_set_failure("asked %dx%d; %s", width, height,
                         server_answer("XRRGetScreenResourcesCurrent", 0).c_str());
        return -1;
    }
    bool swap = (x.start.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    int need_w = x.start.x + (swap ? height : width);
    int need_h = x.start.y + (swap ? width : height);
    for (int i = 0; i < res->ncrtc; i++) {
        if (res->crtcs[i] == x.crtc) continue;
        XRRCrtcInfo* ci = XRRGetCrtcInfo(dm(), res, res->crtcs[i]);
        if (ci && ci->mode) {
            if (ci->x + static_cast<int>(ci->width) > need_w) need_w = ci->x + static_cast<int>(ci->width);
            if (ci->y + static_cast<int>(ci->height) > need_h) need_h = ci->y + static_cast<int>(ci->height);
        }
        if (ci) XRRFreeCrtcInfo(ci);
    }
    bool grow = need_w > old_w || need_h > old_h;
    int grown_w = need_w > old_w ? need_w : old_w, grown_h = need_h > old_h ? need_h : old_h;
    if (grow && !set_screen_size_checked(grown_w, grown_h)) {
        plat_set_failure("asked %dx%d, first the screen from %dx%d to %dx%d; %s", width, height, old_w, old_h,
                         grown_w, grown_h, server_answer("XRRSetScreenSize", 0).c_str());
        XRRFreeScreenResources(res);
        return -1;
    }
    clear_x_error_for(dm());
    if (plat_x11_call_hook) plat_x11_call_hook("XRRSetCrtcConfig");
    Status status = XRRSetCrtcConfig(dm(), res, x.crtc, CurrentTime, x.start.x, x.start.y, mode,
                                     x.start.rotation, x.start.outputs, x.start.output_count);
    bool failed = status != RRSetConfigSuccess || x_error_after_sync(dm()) || dm_lost();
    XRRFreeScreenResources(res);
    if (failed) {
        plat_set_failure("asked %dx%d at +%d+%d on a screen of %dx%d; %s", width, height, x.start.x,
                         x.start.y, grow ? grown_w : old_w, grow ? grown_h : old_h,
                         server_answer("XRRSetCrtcConfig", status).c_str());
        if (grow && !dm_lost()) set_screen_size_checked(old_w, old_h);
        return -1;
    }
    if ((need_w != grown_w || need_h != grown_h) && !set_screen_size_checked(need_w, need_h)) {
        plat_set_failure("asked %dx%d, then the screen to %dx%d; %s", width, height, need_w, need_h,
                         server_answer("XRRSetScreenSize", 0).c_str());
        return -1;
    }
    return 0;
}

RRMode current_crtc_mode() {
    RRMode mode = 0;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dm(), x.root);
    if (!res) return 0;
    XRRCrtcInfo* ci = XRRGetCrtcInfo(dm(), res, x.crtc);
    if (ci) mode = ci->mode;
    if (ci) XRRFreeCrtcInfo(ci);
    XRRFreeScreenResources(res);
    return mode;
}

int x11_set_mode(const plat_mode_t* mode) {
    if (!x.crtc || !x.start.saved) {
        // Without RandR only the current mode exists.
        plat_mode_t cur{};
        x11_current_mode(&cur);
        return cur.width == mode->width && cur.height == mode->height && cur.bits == mode->bits ? 0 : -1;
    }
    if (mode->bits != x.bits) return -1;
    RRMode id = 0;
    int width = 0, height = 0;
    for_each_output_mode([&](const XRRModeInfo& m) {
        if (static_cast<int>(m.width) != mode->width || static_cast<int>(m.height) != mode->height) return true;
        if (mode->refresh != 0.0f && !(std::fabs(mode_refresh(m) - mode->refresh) < 0.5f)) return true;
        id = m.id;
        width = static_cast<int>(m.width);
        height = static_cast<int>(m.height);
        return false;
    });
    if (!id) return -1;
    if (id == current_crtc_mode()) return 0;
    // Marked before the switch: one cut short by a lost connection may have changed the screen.
    bool changed_before = x.mode_changed;
    x.mode_changed = true;
    if (apply_crtc_mode(id, width, height) != 0) {
        if (!lost()) x.mode_changed = changed_before;
        return -1;
    }
    return 0;
}

// Once the main connection is lost, the display is put back through a new connection to the same
// server: a connection killed by another client (xkill) leaves the server running with the show's
// mode and ramp. False when none can be opened (the server is gone) or it is lost as well.
bool restore_connection() {
    if (!lost()) return true;
    if (!x.restore_tried) {
        x.restore_tried = true;
        x.restore_dpy = open_display(x.name, &restore_connection_tag);
    }
    return x.restore_dpy && !restore_connection_lost.load();
}

// Runs a restore; when the main connection is found lost during it (nothing had told before),
// once more, through a new connection.
template <class Restore>
int restore_on_a_standing_connection(Restore restore) {
    int result = restore();
    if (result != 0 && lost() && !x.restore_tried) result = restore();
    return result;
}

int put_start_mode_back() {
    if (!restore_connection()) {
        plat_set_failure("asked the start mode back; the connection to the X server is lost");
        return -1;
    }
    int width = 0, height = 0;
    for_each_output_mode([&](const XRRModeInfo& m) {
        if (m.id != x.start.mode) return true;
        width = static_cast<int>(m.width);
        height = static_cast<int>(m.height);
        return false;
    });
    if (!width) {
        plat_set_failure(
            "asked %dx%d back; %s", x.start.mode_width, x.start.mode_height,
            dm_lost() ? "the connection to the X server is lost" : "the output no longer offers that mode");
        return -1;
    }
    if (apply_crtc_mode(x.start.mode, width, height) != 0) return -1;
    // The screen goes back to its own start size too, which may exceed the CRTC's.
    int now_w = 0, now_h = 0;
    if (screen_size(&now_w, &now_h) && (now_w != x.start.screen_width || now_h != x.start.screen_height)) {
        clear_x_error_for(dm());
        XRRSetScreenSize(dm(), x.root, x.start.screen_width, x.start.screen_height, x.start.screen_mm_width,
                         x.start.screen_mm_height);
        if (x_error_after_sync(dm()) || dm_lost()) {
            plat_set_failure("asked the screen back to %dx%d from %dx%d; %s", x.start.screen_width,
                             x.start.screen_height, now_w, now_h,
                             server_answer("XRRSetScreenSize", 0).c_str());
            return -1;
        }
    }
    return 0;
}

int x11_restore_start_mode() {
    if (!x.mode_changed) return 0;
    // Tried once: a second try would meet the same answer. Marked after the try: a loss met inside
    // it ends in the exit's restore, which then puts the mode back through a new connection.
    int result = restore_on_a_standing_connection(put_start_mode_back);
    x.mode_changed = false;
    return result;
}

int x11_gamma_supported() {
    if (!x.crtc) return 0;
    return XRRGetCrtcGammaSize(dm(), x.crtc) > 0 ? 1 : 0;
}

// Saves the CRTC's ramp at first use. Xvfb reports an all-zero ramp; it is scaled as if
// it were linear, and put back as it was found.
bool ensure_gamma_saved() {
    if (x.gamma.saved) return true;
    int size = XRRGetCrtcGammaSize(dm(), x.crtc);
    XRRCrtcGamma* g = size > 0 ? XRRGetCrtcGamma(dm(), x.crtc) : nullptr;
    if (!g || g->size != size) {
        if (g) XRRFreeGamma(g);
        return false;
    }
    x.gamma.size = size;
    x.gamma.raw = new uint16_t[3 * size];
    x.gamma.base = new uint16_t[3 * size];
    bool all_zero = true;
    for (int i = 0; i < size; i++) {
        x.gamma.raw[i] = g->red[i];
        x.gamma.raw[size + i] = g->green[i];
        x.gamma.raw[2 * size + i] = g->blue[i];
        all_zero = all_zero && g->red[i] == 0 && g->green[i] == 0 && g->blue[i] == 0;
    }
    XRRFreeGamma(g);
    for (int i = 0; i < 3 * size; i++) {
        int k = i % size;
        x.gamma.base[i] = all_zero ? static_cast<uint16_t>(size > 1 ? k * 65535 / (size - 1) : 65535) : x.gamma.raw[i];
    }
    x.gamma.saved = true;
    return true;
}

// Writes base x (1 - blend) to the CRTC through the given connection.
void write_ramp(Display* dpy, RRCrtc crtc, const uint16_t* ramp, int size, double keep) {
    XRRCrtcGamma* g = XRRAllocGamma(size);
    if (!g) return;
    if (plat_x11_call_hook) plat_x11_call_hook("XRRSetCrtcGamma");
    for (int i = 0; i < size; i++) {
        g->red[i] = static_cast<unsigned short>(std::llrint(ramp[i] * keep));
        g->green[i] = static_cast<unsigned short>(std::llrint(ramp[size + i] * keep));
        g->blue[i] = static_cast<unsigned short>(std::llrint(ramp[2 * size + i] * keep));
    }
    XRRSetCrtcGamma(dpy, crtc, g);
    XRRFreeGamma(g);
    XFlush(dpy);
}

void sleep_seconds(double seconds) {
    timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Steps the ramp from one blend to the other about every 16 ms; stops early on cancel or on a
// signal, whose exit puts the ramp back.
void run_fade(Display* dpy, RRCrtc crtc, float from, float to, float seconds) {
    int steps = static_cast<int>(seconds / kFadeStepSeconds);
    if (steps < 1) steps = 1;
    for (int i = 1;
         i <= steps && !fade_cancel.load() && !sys_exit_signal() && !lost() && !fade_connection_lost.load();
         i++) {
        double blend = from + (to - from) * static_cast<double>(i) / steps;
        write_ramp(dpy, crtc, x.gamma.base, x.gamma.size, 1.0 - blend);
        if (i < steps) sleep_seconds(static_cast<double>(seconds) / steps);
    }
    XSync(dpy, False);
}

// The asynchronous fade talks to the server through a connection of its own.
void* fade_thread_main(void*) {
    Display* dpy = open_display(x.fade_job.display_name, &fade_connection_tag);
    if (!dpy) return nullptr;
    run_fade(dpy, x.fade_job.crtc, x.fade_job.from, x.fade_job.to, x.fade_job.seconds);
    XCloseDisplay(dpy);
    return nullptr;
}

void stop_fade_thread() {
    if (!x.fade_thread_running) return;
    fade_cancel.store(true);
    pthread_join(x.fade_thread, nullptr);
    x.fade_thread_running = false;
    fade_cancel.store(false);
}

int x11_fade(float from, float to, float seconds, int32_t sync) {
    stop_fade_thread();
    if (dm_lost()) return -1;
    if (!ensure_gamma_saved()) return -1;
    x.gamma.changed = true;
    write_ramp(dm(), x.crtc, x.gamma.base, x.gamma.size, 1.0 - from);
    XSync(dm(), False);
    if (sync) {
        run_fade(dm(), x.crtc, from, to, seconds);
        return 0;
    }
    FadeJob& job = x.fade_job;
    std::snprintf(job.display_name, sizeof job.display_name, "%s", x.name);
    job.crtc = x.crtc;
    job.from = from;
    job.to = to;
    job.seconds = seconds;
    fade_connection_lost.store(false);
    if (pthread_create(&x.fade_thread, nullptr, fade_thread_main, nullptr) != 0) {
        run_fade(dm(), x.crtc, from, to, seconds);
        return 0;
    }
    x.fade_thread_running = true;
    return 0;
}

int put_start_ramp_back() {
    if (!restore_connection()) {
        plat_set_failure("asked the start ramp back; the connection to the X server is lost");
        return -1;
    }
    clear_x_error_for(dm());
    write_ramp(dm(), x.crtc, x.gamma.raw, x.gamma.size, 1.0);
    if (x_error_after_sync(dm()) || dm_lost()) {
        plat_set_failure("asked the start ramp back (%d entries); %s", x.gamma.size,
                         server_answer("XRRSetCrtcGamma", 0).c_str());
        return -1;
    }
    return 0;
}

int x11_fade_cancel_and_restore() {
    stop_fade_thread();
    if (!x.gamma.changed) return 0;
    int result = restore_on_a_standing_connection(put_start_ramp_back);
    x.gamma.changed = false;
    return result;
}

// ---- Windows ----

struct X11Window {
    plat_window_state_t state;  // first, see plat_window_base_t
    uint32_t handle;
    Window id;
    Colormap colormap;
    bool borderless, resizable, override_redirect, fullscreen;
    X11Window* next;
};

struct Atoms {
    Atom wm_protocols, wm_delete_window, utf8_string, net_wm_name, net_wm_state, net_wm_state_fullscreen,
        net_wm_state_above, motif_wm_hints, net_wm_window_opacity, net_supporting_wm_check, wm_name;
};

Atoms atoms;
X11Window* windows = nullptr;
Cursor invisible_cursor = 0;
plat_mod_state_t modifiers;

constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | ExposureMask | StructureNotifyMask | FocusChangeMask;

void intern_atoms() {
    auto a = [](const char* name) { return XInternAtom(x.dpy, name, False); };
    atoms.wm_protocols = a("WM_PROTOCOLS");
    atoms.wm_delete_window = a("WM_DELETE_WINDOW");
    atoms.utf8_string = a("UTF8_STRING");
    atoms.net_wm_name = a("_NET_WM_NAME");
    atoms.net_wm_state = a("_NET_WM_STATE");
    atoms.net_wm_state_fullscreen = a("_NET_WM_STATE_FULLSCREEN");
    atoms.net_wm_state_above = a("_NET_WM_STATE_ABOVE");
    atoms.motif_wm_hints = a("_MOTIF_WM_HINTS");
    atoms.net_wm_window_opacity = a("_NET_WM_WINDOW_OPACITY");
    atoms.net_supporting_wm_check = a("_NET_SUPPORTING_WM_CHECK");
    atoms.wm_name = XA_WM_NAME;
}

// A window manager that follows EWMH announces itself on the root window.
bool window_manager_running() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(x.dpy, x.root, atoms.net_supporting_wm_check, 0, 1, False, XA_WINDOW, &type,
                                    &format, &count, &after, &data) == Success &&
                 data && count == 1;
    if (data) XFree(data);
    return found;
}

X11Window* as_x11(plat_window_t* window) { return reinterpret_cast<X11Window*>(window); }

void set_size_hints(X11Window* w, const plat_rect_t& r) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = USPosition | USSize;
    hints->x = r.x;
    hints->y = r.y;
    hints->width = r.width;
    hints->height = r.height;
    if (!w->resizable) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = r.width;
        hints->min_height = hints->max_height = r.height;
    }
    XSetWMNormalHints(x.dpy, w->id, hints);
    XFree(hints);
}

// WM_CLASS names the program (the executable's base name, "vessix" for the show), so task bars
// and window rules can tell its windows.
void set_class_hint(Window id) {
    const char* program = sys_cfg_arg(0);
    if (!program || !*program) return;
    const char* slash = std::strrchr(program, '/');
    std::string name = slash ? slash + 1 : program;
    if (name.empty()) return;
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(x.dpy, id, &hint);
}

void set_decorations(X11Window* w) {
    // flags, functions, decorations, input mode, status: decorations only
    long hints[5] = {2, 0, w->borderless ? 0 : 1, 0, 0};
    XChangeProperty(x.dpy, w->id, atoms.motif_wm_hints, atoms.motif_wm_hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
}

plat_window_t* x11_create_window(const plat_rect_t* rect, int32_t borderless, int32_t resizable) {
    if (!atoms.wm_protocols) intern_atoms();
    XVisualInfo* chosen = glx_visual();
    Visual* visual = chosen ? chosen->visual : DefaultVisual(x.dpy, x.screen);
    int depth = chosen ? chosen->depth : DefaultDepth(x.dpy, x.screen);
    if (rect->width <= 0 || rect->height <= 0) return nullptr;
    clear_x_error();
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(x.dpy, x.root, visual, AllocNone);
    attributes.event_mask = kEventMask;
    attributes.border_pixel = 0;
    Window id = XCreateWindow(x.dpy, x.root, rect->x, rect->y, static_cast<unsigned>(rect->width),
                              static_cast<unsigned>(rect->height), 0, depth, InputOutput, visual,
                              CWColormap | CWEventMask | CWBorderPixel, &attributes);
    if (!id || x_error_after_sync(x.dpy)) {
        if (id) XDestroyWindow(x.dpy, id);
        XFreeColormap(x.dpy, attributes.colormap);
        return nullptr;
    }
    auto* w = new X11Window{};
    w->id = id;
    w->handle = static_cast<uint32_t>(id);
    w->colormap = attributes.colormap;
    w->borderless = borderless != 0;
    w->resizable = resizable != 0;
    w->state.x = rect->x;
    w->state.y = rect->y;
    w->state.width = rect->width;
    w->state.height = rect->height;
    Atom protocols[] = {atoms.wm_delete_window};
    XSetWMProtocols(x.dpy, id, protocols, 1);
    set_size_hints(w, *rect);
    set_decorations(w);
    set_class_hint(id);
    XSync(x.dpy, False);  // properties are in place before the call returns, for any client that reads them
    w->next = windows;
    windows = w;
    return reinterpret_cast<plat_window_t*>(w);
}

void x11_destroy_window(plat_window_t* window) {
    X11Window* w = as_x11(window);
    for (X11Window** p = &windows; *p; p = &(*p)->next)
        if (*p == w) {
            *p = w->next;
            break;
        }
    if (w->fullscreen) XUngrabKeyboard(x.dpy, CurrentTime);
    XDestroyWindow(x.dpy, w->id);
    XFreeColormap(x.dpy, w->colormap);
    XSync(x.dpy, False);
    delete w;
}

int32_t x11_set_title_utf8(plat_window_t* window, const char* title) {
    X11Window* w = as_x11(window);
    if (!title) {
        XDeleteProperty(x.dpy, w->id, atoms.net_wm_name);
        XDeleteProperty(x.dpy, w->id, atoms.wm_name);
    } else {
        auto* text = reinterpret_cast<const unsigned char*>(title);
        int length = static_cast<int>(std::strlen(title));
        XChangeProperty(x.dpy, w->id, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace, text, length);
        XChangeProperty(x.dpy, w->id, atoms.wm_name, atoms.utf8_string, 8, PropModeReplace, text, length);
    }
    XSync(x.dpy, False);
    return 0;
}

int32_t x11_set_bounds(plat_window_t* window, const plat_rect_t* rect) {
    X11Window* w = as_x11(window);
    if (rect->width <= 0 || rect->height <= 0) return -1;
    set_size_hints(w, *rect);
    clear_x_error();
    XMoveResizeWindow(x.dpy, w->id, rect->x, rect->y, static_cast<unsigned>(rect->width),
                      static_cast<unsigned>(rect->height));
    return x_error_after_sync(x.dpy) ? -1 : 0;
}

int32_t x11_move(plat_window_t* window, int32_t px, int32_t py) {
    clear_x_error();
    XMoveWindow(x.dpy, as_x11(window)->id, px, py);
    return x_error_after_sync(x.dpy) ? -1 : 0;
}

int32_t x11_get_global_bounds(plat_window_t* window, plat_rect_t* out) {
    X11Window* w = as_x11(window);
    XWindowAttributes a{};
    Window child = 0;
    int gx = 0, gy = 0;
    if (!XGetWindowAttributes(x.dpy, w->id, &a) || !XTranslateCoordinates(x.dpy, w->id, x.root, 0, 0, &gx, &gy, &child))
        return -1;
    *out = plat_rect_t{gx, gy, a.width, a.height};
    return 0;
}

int32_t x11_set_resizable(plat_window_t* window, int32_t on) {
    X11Window* w = as_x11(window);
    w->resizable = on != 0;
    plat_rect_t r{};
    if (x11_get_global_bounds(window, &r) != 0) return -1;
    set_size_hints(w, r);
    XSync(x.dpy, False);
    return 0;
}

int32_t x11_set_borderless(plat_window_t* window, int32_t on) {
    X11Window* w = as_x11(window);
    w->borderless = on != 0;
    set_decorations(w);
    XSync(x.dpy, False);
    return 0;
}

int32_t x11_set_opacity(plat_window_t* window, float fraction) {
    double f = fraction < 0.0f ? 0.0 : (fraction > 1.0f ? 1.0 : fraction);
    unsigned long value = static_cast<unsigned long>(std::llrint(f * 4294967295.0));
    XChangeProperty(x.dpy, as_x11(window)->id, atoms.net_wm_window_opacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(x.dpy, False);
    return 0;
}

bool wait_viewable(Window id) {
    for (int i = 0; i < 400; i++) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x.dpy, id, &a) && a.map_state == IsViewable) return true;
        sleep_seconds(0.005);
    }
    return false;
}

int32_t x11_map_raise_focus(plat_window_t* window) {
    X11Window* w = as_x11(window);
    XMapRaised(x.dpy, w->id);
    XFlush(x.dpy);
    if (!wait_viewable(w->id)) return -1;
    clear_x_error();
    XSetInputFocus(x.dpy, w->id, RevertToParent, CurrentTime);
    x_error_after_sync(x.dpy);
    return 0;
}

int32_t x11_unmap(plat_window_t* window) {
    XUnmapWindow(x.dpy, as_x11(window)->id);
    XSync(x.dpy, False);
    return 0;
}

void send_wm_state(X11Window* w, Atom state, bool on) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w->id;
    e.xclient.message_type = atoms.net_wm_state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(state);
    e.xclient.data.l[3] = 1;
    XSendEvent(x.dpy, x.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Override-redirect can change only while the window is unmapped.
void set_override_redirect(X11Window* w, bool on) {
    if (w->override_redirect == on) return;
    XWindowAttributes a{};
    bool mapped = XGetWindowAttributes(x.dpy, w->id, &a) && a.map_state != IsUnmapped;
    if (mapped) {
        XUnmapWindow(x.dpy, w->id);
        XSync(x.dpy, False);
    }
    XSetWindowAttributes set{};
    set.override_redirect = on ? True : False;
    XChangeWindowAttributes(x.dpy, w->id, CWOverrideRedirect, &set);
    w->override_redirect = on;
    if (mapped) {
        XMapRaised(x.dpy, w->id);
        XFlush(x.dpy);
        wait_viewable(w->id);
    }
}

int32_t x11_set_fullscreen(plat_window_t* window, int32_t on, const plat_rect_t* rect) {
    X11Window* w = as_x11(window);
    bool wm = window_manager_running();
    clear_x_error();
    if (on) {
        plat_mode_t mode{};
        x11_current_mode(&mode);
        int sx = x.start.saved ? x.start.x : 0, sy = x.start.saved ? x.start.y : 0;
        if (wm) {
            send_wm_state(w, atoms.net_wm_state_fullscreen, true);
            send_wm_state(w, atoms.net_wm_state_above, true);
        } else {
            set_override_redirect(w, true);
        }
        XMoveResizeWindow(x.dpy, w->id, sx, sy, static_cast<unsigned>(mode.width), static_cast<unsigned>(mode.height));
        XRaiseWindow(x.dpy, w->id);
        XSync(x.dpy, False);
        XWindowAttributes a{};
        if (XGetWindowAttributes(x.dpy, w->id, &a) && a.map_state == IsViewable)
            XGrabKeyboard(x.dpy, w->id, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        w->fullscreen = true;
    } else {
        if (w->fullscreen) XUngrabKeyboard(x.dpy, CurrentTime);
        if (wm) {
            send_wm_state(w, atoms.net_wm_state_fullscreen, false);
            send_wm_state(w, atoms.net_wm_state_above, false);
        }
        set_override_redirect(w, false);
        XMoveResizeWindow(x.dpy, w->id, rect->x, rect->y, static_cast<unsigned>(rect->width),
                          static_cast<unsigned>(rect->height));
        w->fullscreen = false;
    }
    return x_error_after_sync(x.dpy) ? -1 : 0;
}

int32_t x11_set_cursor_hidden(plat_window_t* window, int32_t on) {
    X11Window* w = as_x11(window);
    if (on) {
        if (!invisible_cursor) {
            char empty[1] = {0};
            Pixmap blank = XCreateBitmapFromData(x.dpy, x.root, empty, 1, 1);
            XColor black{};
            invisible_cursor = XCreatePixmapCursor(x.dpy, blank, blank, &black, &black, 0, 0);
            XFreePixmap(x.dpy, blank);
        }
        XDefineCursor(x.dpy, w->id, invisible_cursor);
    } else {
        XUndefineCursor(x.dpy, w->id);
    }
    XFlush(x.dpy);
    return 0;
}

// ---- Events ----

X11Window* find_window(Window id) {
    for (X11Window* w = windows; w; w = w->next)
        if (w->id == id) return w;
    return nullptr;
}

// Sleeps until the server sends something or the time is up.
void wait_on_connection(int milliseconds) {
    if (plat_step_hook) plat_step_hook("events: wait");
    pollfd fd{ConnectionNumber(x.dpy), POLLIN, 0};
    poll(&fd, 1, milliseconds);
}

int32_t x11_next_event(double wait_seconds, wm_event_t* out, plat_window_t** window) {
    if (!XPending(x.dpy)) {
        if (wait_seconds <= 0.0) return 0;
        wait_on_connection(static_cast<int>(wait_seconds * 1000.0));
        if (!XPending(x.dpy)) return 0;
    }
    XEvent event{};
    XNextEvent(x.dpy, &event);
    X11Window* w = find_window(event.xany.window);
    if (!w) return 0;
    if (event.type == ConfigureNotify && !event.xconfigure.send_event) {
        // Positions from the server are relative to the parent, which a window manager may own.
        Window child = 0;
        XTranslateCoordinates(x.dpy, w->id, x.root, 0, 0, &event.xconfigure.x, &event.xconfigure.y, &child);
    }
    plat_translate_ctx_t ctx{atoms.wm_protocols, atoms.wm_delete_window, plat_x11_key_lookup};
    if (!plat_x11_translate(&event, &w->state, &modifiers, &ctx, out)) return 0;
    *window = reinterpret_cast<plat_window_t*>(w);
    return 1;
}

int32_t x11_wait_event(int32_t milliseconds) {
    if (XPending(x.dpy)) return 1;
    wait_on_connection(milliseconds);
    return XPending(x.dpy) ? 1 : 0;
}

void x11_keep_awake() {
    XResetScreenSaver(x.dpy);
    XFlush(x.dpy);
}

void x11_close() {
    while (windows) x11_destroy_window(reinterpret_cast<plat_window_t*>(windows));
    glx_close();
    if (invisible_cursor) XFreeCursor(x.dpy, invisible_cursor);
    invisible_cursor = 0;
    atoms = Atoms{};
    modifiers = plat_mod_state_t{};
    free_gamma();
    delete[] x.start.outputs;
    if (x.restore_dpy) XCloseDisplay(x.restore_dpy);
    XCloseDisplay(x.dpy);
    x = X11{};
}

}  // namespace

void (*plat_x11_call_hook)(const char* call) = nullptr;

Display* x11_display() { return x.dpy; }
int x11_screen() { return x.screen; }
bool x11_connection_lost() { return lost(); }
void x11_mark_connection_lost() { connection_lost.store(true); }
bool x11_socket_at_end(int socket) { return socket_at_end(socket); }
void x11_leave_connection_lost(Display* dpy, const char* why, bool in_xlib) {
    leave_connection_lost(dpy, why, in_xlib);
}
void x11_clear_x_error() { clear_x_error(); }
bool x11_x_error_after_sync(Display* dpy) { return x_error_after_sync(dpy); }
Window x11_window_id(plat_window_t* window) { return as_x11(window)->id; }

const plat_ops_t plat_x11_ops = {
    x11_open,     x11_close,           x11_current_mode,           x11_list_modes,
    x11_set_mode, x11_restore_start_mode, x11_gamma_supported, x11_fade,
    x11_fade_cancel_and_restore, x11_renderer_info, x11_create_window, x11_destroy_window,
    x11_set_title_utf8, x11_set_bounds, x11_move, x11_get_global_bounds,
    x11_set_resizable, x11_set_borderless, x11_set_opacity, x11_map_raise_focus,
    x11_unmap, x11_set_fullscreen, x11_set_cursor_hidden, x11_has_pixel_format,
    x11_create_context, x11_destroy_context, x11_make_current, x11_release_current,
    x11_swap, x11_set_swap_interval, x11_get_swap_interval, x11_next_event,
    x11_keep_awake, x11_wait_event,
};
