// The X11 backend: the main display is the primary RandR output and its CRTC; modes are
// switched with XRRSetCrtcConfig; fades write the CRTC's gamma ramp; renderer information
// comes from GLX_MESA_query_renderer. libGL is opened at run time like every GL library.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "framework/platform/backend.h"

namespace {

constexpr double kFadeStepSeconds = 0.016;

// GLX_MESA_query_renderer attributes
constexpr int kRendererDeviceId = 0x8184;
constexpr int kRendererAccelerated = 0x8186;
constexpr int kRendererVideoMemory = 0x8187;

struct StartConfig {
    bool saved;
    RRMode mode;
    int x, y;
    Rotation rotation;
    RROutput* outputs;
    int output_count;
    int screen_width, screen_height, screen_mm_width, screen_mm_height;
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

// X errors are recorded, never fatal: the calls that can fail are checked after an XSync.
int on_x_error(Display*, XErrorEvent* event) {
    last_x_error.store(event->error_code);
    return 0;
}

void clear_x_error() { last_x_error.store(0); }

bool x_error_after_sync(Display* dpy) {
    XSync(dpy, False);
    return last_x_error.exchange(0) != 0;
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
        x.start.output_count = ci->noutput;
        x.start.outputs = new RROutput[ci->noutput > 0 ? ci->noutput : 1];
        for (int i = 0; i < ci->noutput; i++) x.start.outputs[i] = ci->outputs[i];
        x.start.screen_width = DisplayWidth(x.dpy, x.screen);
        x.start.screen_height = DisplayHeight(x.dpy, x.screen);
        x.start.screen_mm_width = DisplayWidthMM(x.dpy, x.screen);
        x.start.screen_mm_height = DisplayHeightMM(x.dpy, x.screen);
        x.start.saved = true;
        XRRFreeCrtcInfo(ci);
    }
    XRRFreeScreenResources(res);
}

int x11_open() {
    XInitThreads();
    x = X11{};
    x.dpy = XOpenDisplay(nullptr);
    if (!x.dpy) return -1;
    XSetErrorHandler(on_x_error);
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

void x11_close() {
    free_gamma();
    delete[] x.start.outputs;
    XCloseDisplay(x.dpy);
    x = X11{};
}

int x11_current_mode(plat_mode_t* out) {
    *out = plat_mode_t{DisplayWidth(x.dpy, x.screen), DisplayHeight(x.dpy, x.screen), x.bits, 0.0f};
    if (!x.crtc) return 0;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
    if (!res) return 0;
    XRRCrtcInfo* ci = XRRGetCrtcInfo(x.dpy, res, x.crtc);
    const XRRModeInfo* m = ci ? find_mode_info(res, ci->mode) : nullptr;
    if (m) *out = plat_mode_t{static_cast<int32_t>(m->width), static_cast<int32_t>(m->height), x.bits, mode_refresh(*m)};
    if (ci) XRRFreeCrtcInfo(ci);
    XRRFreeScreenResources(res);
    return 0;
}

// Calls visit(mode info) for every mode of the main output in the server's order.
template <class Visit>
void for_each_output_mode(Visit visit) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
    if (!res) return;
    XRROutputInfo* info = XRRGetOutputInfo(x.dpy, res, x.output);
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
    XRRSetScreenSize(x.dpy, x.root, width, height,
                     scaled_mm(width, x.start.screen_width, x.start.screen_mm_width),
                     scaled_mm(height, x.start.screen_height, x.start.screen_mm_height));
}

// Puts the main CRTC in the given mode with the start position, rotation and outputs. The
// screen grows before the switch and shrinks after it, to the bounding box of all CRTCs.
int apply_crtc_mode(RRMode mode, int width, int height) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
    if (!res) return -1;
    bool swap = (x.start.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    int need_w = x.start.x + (swap ? height : width);
    int need_h = x.start.y + (swap ? width : height);
    for (int i = 0; i < res->ncrtc; i++) {
        if (res->crtcs[i] == x.crtc) continue;
        XRRCrtcInfo* ci = XRRGetCrtcInfo(x.dpy, res, res->crtcs[i]);
        if (ci && ci->mode) {
            if (ci->x + static_cast<int>(ci->width) > need_w) need_w = ci->x + static_cast<int>(ci->width);
            if (ci->y + static_cast<int>(ci->height) > need_h) need_h = ci->y + static_cast<int>(ci->height);
        }
        if (ci) XRRFreeCrtcInfo(ci);
    }
    int old_w = DisplayWidth(x.dpy, x.screen), old_h = DisplayHeight(x.dpy, x.screen);
    clear_x_error();
    if (need_w > old_w || need_h > old_h) set_screen_size(need_w > old_w ? need_w : old_w, need_h > old_h ? need_h : old_h);
    Status status = XRRSetCrtcConfig(x.dpy, res, x.crtc, CurrentTime, x.start.x, x.start.y, mode, x.start.rotation,
                                     x.start.outputs, x.start.output_count);
    bool failed = status != RRSetConfigSuccess || x_error_after_sync(x.dpy);
    if (failed) {
        if (need_w > old_w || need_h > old_h) set_screen_size(old_w, old_h);
    } else if (need_w != old_w || need_h != old_h) {
        set_screen_size(need_w, need_h);
    }
    failed = x_error_after_sync(x.dpy) || failed;
    XRRFreeScreenResources(res);
    return failed ? -1 : 0;
}

RRMode current_crtc_mode() {
    RRMode mode = 0;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.dpy, x.root);
    if (!res) return 0;
    XRRCrtcInfo* ci = XRRGetCrtcInfo(x.dpy, res, x.crtc);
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
    if (apply_crtc_mode(id, width, height) != 0) return -1;
    x.mode_changed = true;
    return 0;
}

int x11_restore_start_mode() {
    if (!x.mode_changed) return 0;
    int width = 0, height = 0;
    for_each_output_mode([&](const XRRModeInfo& m) {
        if (m.id != x.start.mode) return true;
        width = static_cast<int>(m.width);
        height = static_cast<int>(m.height);
        return false;
    });
    if (!width || apply_crtc_mode(x.start.mode, width, height) != 0) return -1;
    // The screen goes back to its own start size too, which may exceed the CRTC's.
    if (DisplayWidth(x.dpy, x.screen) != x.start.screen_width ||
        DisplayHeight(x.dpy, x.screen) != x.start.screen_height) {
        XRRSetScreenSize(x.dpy, x.root, x.start.screen_width, x.start.screen_height, x.start.screen_mm_width,
                         x.start.screen_mm_height);
        XSync(x.dpy, False);
    }
    x.mode_changed = false;
    return 0;
}

int x11_gamma_supported() {
    if (!x.crtc) return 0;
    return XRRGetCrtcGammaSize(x.dpy, x.crtc) > 0 ? 1 : 0;
}

// Saves the CRTC's ramp at first use. Xvfb reports an all-zero ramp; it is scaled as if
// it were linear, and put back as it was found.
bool ensure_gamma_saved() {
    if (x.gamma.saved) return true;
    int size = XRRGetCrtcGammaSize(x.dpy, x.crtc);
    XRRCrtcGamma* g = size > 0 ? XRRGetCrtcGamma(x.dpy, x.crtc) : nullptr;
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

// Steps the ramp from one blend to the other about every 16 ms; stops early on cancel.
void run_fade(Display* dpy, RRCrtc crtc, float from, float to, float seconds) {
    int steps = static_cast<int>(seconds / kFadeStepSeconds);
    if (steps < 1) steps = 1;
    for (int i = 1; i <= steps && !fade_cancel.load(); i++) {
        double blend = from + (to - from) * static_cast<double>(i) / steps;
        write_ramp(dpy, crtc, x.gamma.base, x.gamma.size, 1.0 - blend);
        if (i < steps) sleep_seconds(static_cast<double>(seconds) / steps);
    }
    XSync(dpy, False);
}

// The asynchronous fade talks to the server through a connection of its own.
void* fade_thread_main(void*) {
    Display* dpy = XOpenDisplay(x.fade_job.display_name);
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
    if (!ensure_gamma_saved()) return -1;
    x.gamma.changed = true;
    write_ramp(x.dpy, x.crtc, x.gamma.base, x.gamma.size, 1.0 - from);
    XSync(x.dpy, False);
    if (sync) {
        run_fade(x.dpy, x.crtc, from, to, seconds);
        return 0;
    }
    FadeJob& job = x.fade_job;
    std::strncpy(job.display_name, DisplayString(x.dpy), sizeof job.display_name - 1);
    job.crtc = x.crtc;
    job.from = from;
    job.to = to;
    job.seconds = seconds;
    if (pthread_create(&x.fade_thread, nullptr, fade_thread_main, nullptr) != 0) {
        run_fade(x.dpy, x.crtc, from, to, seconds);
        return 0;
    }
    x.fade_thread_running = true;
    return 0;
}

void x11_fade_cancel_and_restore() {
    stop_fade_thread();
    if (!x.gamma.changed) return;
    write_ramp(x.dpy, x.crtc, x.gamma.raw, x.gamma.size, 1.0);
    XSync(x.dpy, False);
    x.gamma.changed = false;
}

bool has_extension(const char* list, const char* name) {
    size_t n = std::strlen(name);
    for (const char* p = list; p && (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

int x11_renderer_info(plat_renderer_t* out) {
    using QueryExtensions = const char* (*)(Display*, int);
    using GetProc = void* (*)(const unsigned char*);
    using QueryRenderer = int (*)(Display*, int, int, int, unsigned int*);
    void* gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_GLOBAL);
    if (!gl) return -1;
    auto query_extensions = reinterpret_cast<QueryExtensions>(dlsym(gl, "glXQueryExtensionsString"));
    const char* extensions = query_extensions ? query_extensions(x.dpy, x.screen) : nullptr;
    if (has_extension(extensions, "GLX_MESA_query_renderer")) {
        // The extension string proves presence; only then may the loader's lookup answer.
        auto query = reinterpret_cast<QueryRenderer>(dlsym(gl, "glXQueryRendererIntegerMESA"));
        auto get_proc = reinterpret_cast<GetProc>(dlsym(gl, "glXGetProcAddressARB"));
        if (!query && get_proc)
            query = reinterpret_cast<QueryRenderer>(
                get_proc(reinterpret_cast<const unsigned char*>("glXQueryRendererIntegerMESA")));
        unsigned int value[3] = {};
        if (query && query(x.dpy, x.screen, 0, kRendererAccelerated, value)) out->accelerated = value[0] ? 1 : 0;
        value[0] = 0;
        if (query && query(x.dpy, x.screen, 0, kRendererVideoMemory, value)) {
            out->video_memory = value[0] > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value[0]);
            out->texture_memory = out->video_memory;
        }
        value[0] = 0;
        if (query && query(x.dpy, x.screen, 0, kRendererDeviceId, value)) out->id = value[0];
    }
    // libGL stays loaded: GLX hooks itself into the connection's close.
    return 0;
}

}  // namespace

const plat_ops_t plat_x11_ops = {
    x11_open,     x11_close,           x11_current_mode,           x11_list_modes,
    x11_set_mode, x11_restore_start_mode, x11_gamma_supported, x11_fade,
    x11_fade_cancel_and_restore, x11_renderer_info,
};
