#include "framework/platform/platform.h"

#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "framework/core/exit.h"
#include "framework/core/log.h"
#include "framework/platform/backend.h"

namespace {

const plat_ops_t* ops = &plat_x11_ops;
int32_t selected = PLAT_X11;
bool is_open = false;
bool captured = false;
bool exit_hook_installed = false;

// Mode and gamma changes and their restore run one at a time: the exit hook may run on the
// signal watcher's thread while the main thread is switching the mode or fading. A way out
// reached on the thread that holds it (a lost X connection inside a mode switch) restores
// without taking it again.
std::mutex display_lock;
thread_local bool holding_display_lock = false;

struct DisplayHold {
    DisplayHold() {
        display_lock.lock();
        holding_display_lock = true;
    }
    ~DisplayHold() {
        holding_display_lock = false;
        display_lock.unlock();
        if (plat_step_hook) plat_step_hook("display: let go");
    }
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;
};

// Set by the exit hook before it takes the display's lock: whatever waits on that lock (a fade, a
// mode switch) finds the display frozen once it gets it, so nothing changes it after the restore.
std::atomic<bool> display_frozen{false};
// The exit hook's restore runs at most once, whichever route reaches it first.
std::atomic<bool> exit_restore_started{false};

plat_mode_t start_mode{};
plat_mode_t asked_mode{};
bool mode_switched = false;
bool gamma_changed = false;

char failure[384];
// What the exit hook is busy putting back, for the log line of a way out cut short.
char pending[160];

// Names a restore that failed on standard error and in the log: what was asked, what the
// server said.
void report(const char* what) {
    const char* why = failure[0] ? failure : "no reason given";
    std::fprintf(stderr, "%s not restored: %s.\n", what, why);
    SYS_Log(1, "[wm][dm][%s:%d:%s()]  ! %s not restored: %s.\n", SYS_HERE, what, why);
}

void step(const char* name) {
    if (plat_step_hook) plat_step_hook(name);
}

// A refused restore is tried and named once: a second try would meet the same answer.
bool restore_refused = false;

int32_t restore_mode_reporting() {
    if (restore_refused) return -1;
    failure[0] = 0;
    mode_switched = false;
    if (ops->restore_start_mode() == 0) return 0;
    restore_refused = true;
    report("Display mode");
    return -1;
}

int32_t restore_gamma_reporting() {
    failure[0] = 0;
    gamma_changed = false;
    if (ops->fade_cancel_and_restore() == 0) return 0;
    report("Gamma ramp");
    return -1;
}

void restore_locked() {
    if (!is_open) return;
    restore_gamma_reporting();
    restore_mode_reporting();
}

// Display changes outlive an X client, so whatever way the process leaves, the start mode
// and the gamma ramp go back; at most once, and never from inside itself.
void restore_at_exit() {
    if (exit_restore_started.exchange(true)) return;
    display_frozen.store(true);
    if (is_open && (mode_switched || gamma_changed)) {
        char mode[96] = "";
        if (mode_switched)
            std::snprintf(mode, sizeof mode, "display mode %dx%d (asked back from %dx%d)", start_mode.width,
                          start_mode.height, asked_mode.width, asked_mode.height);
        std::snprintf(pending, sizeof pending, "%s%s%s not restored", mode,
                      mode_switched && gamma_changed ? " and " : "", gamma_changed ? "gamma ramp" : "");
        sys_exit_note_unfinished(pending);
    }
    step("restore: waiting");
    if (holding_display_lock) {
        step("restore");
        restore_locked();
    } else {
        DisplayHold hold;
        step("restore");
        restore_locked();
    }
    step("restore: done");
    sys_exit_note_unfinished(nullptr);
}

}  // namespace

void (*plat_step_hook)(const char* step) = nullptr;

void plat_set_failure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(failure, sizeof failure, format, args);
    va_end(args);
}

int32_t plat_select(int32_t backend) {
    if (is_open || (backend != PLAT_X11 && backend != PLAT_FAKE)) return -1;
    selected = backend;
    ops = backend == PLAT_FAKE ? &plat_fake_ops : &plat_x11_ops;
    return 0;
}

int32_t plat_backend() { return selected; }

int32_t plat_open() {
    if (is_open) return 0;
    if (ops->open() != 0) return -1;
    is_open = true;
    mode_switched = gamma_changed = false;
    ops->current_mode(&start_mode);
    if (!exit_hook_installed) {
        exit_hook_installed = true;
        std::atexit(restore_at_exit);
        sys_exit_add_hook(restore_at_exit);
    }
    return 0;
}

void plat_close() {
    DisplayHold hold;
    if (!is_open) return;
    restore_locked();
    captured = false;
    ops->close();
    is_open = false;
}

int32_t plat_is_open() { return is_open ? 1 : 0; }

int32_t plat_current_mode(plat_mode_t* out) {
    if (!is_open || !out) return -1;
    return ops->current_mode(out);
}

int32_t plat_list_modes(plat_mode_t* out, int32_t max) {
    if (!is_open || max < 0 || (max > 0 && !out)) return -1;
    return ops->list_modes(out, max);
}

int32_t plat_find_exact_mode(int32_t width, int32_t height, int32_t bits, float refresh, plat_mode_t* out) {
    if (!is_open) return -1;
    int32_t count = ops->list_modes(nullptr, 0);
    if (count <= 0) return -1;
    auto* modes = new plat_mode_t[count];
    count = ops->list_modes(modes, count);
    int32_t found = -1;
    for (int32_t i = 0; i < count && found < 0; i++) {
        const plat_mode_t& m = modes[i];
        if (m.width != width || m.height != height || m.bits != bits) continue;
        // A whole-hertz request matches the fractional rate the server computes.
        if (refresh != 0.0f && !(std::fabs(m.refresh - refresh) < 0.5f)) continue;
        found = i;
        if (out) *out = m;
    }
    delete[] modes;
    return found < 0 ? -1 : 0;
}

int32_t plat_capture() {
    if (!is_open) return -1;
    captured = true;
    return 0;
}

void plat_release_all() { captured = false; }

int32_t plat_is_captured() { return captured ? 1 : 0; }

int32_t plat_set_mode(const plat_mode_t* mode) {
    step("mode switch: waiting");
    int32_t result = -1;
    {
        DisplayHold hold;
        if (is_open && mode && !display_frozen.load()) {
            step("mode switch");
            // Marked before the switch: a switch cut short may still have changed the screen.
            mode_switched = true;
            restore_refused = false;
            asked_mode = *mode;
            result = ops->set_mode(mode);
        }
    }
    step("mode switch: done");
    return result;
}

int32_t plat_restore_start_mode() {
    DisplayHold hold;
    if (!is_open) return -1;
    return restore_mode_reporting();
}

int32_t plat_gamma_supported() { return is_open ? ops->gamma_supported() : 0; }

namespace {

int32_t fade_held(float from, float to, float seconds, int32_t sync) {
    if (!is_open || display_frozen.load() || !ops->gamma_supported()) return -1;
    if (!(seconds >= 0.0f) || !(from >= 0.0f && from <= 1.0f) || !(to >= 0.0f && to <= 1.0f)) return -1;
    step("fade");
    gamma_changed = true;
    return ops->fade(from, to, seconds, sync);
}

}  // namespace

int32_t plat_fade(float from, float to, float seconds, int32_t sync) {
    step("fade: waiting");
    int32_t result = -1;
    {
        DisplayHold hold;
        result = fade_held(from, to, seconds, sync);
    }
    step("fade: done");
    return result;
}

// A thread that stops for good (another thread owns the way out) lets the display's lock go, so that
// the restore of the thread leaving does not wait on it.
void plat_release_display_for_good() {
    if (!holding_display_lock) return;
    holding_display_lock = false;
    display_lock.unlock();
}

void plat_fade_cancel_and_restore() {
    DisplayHold hold;
    if (is_open) restore_gamma_reporting();
}

int32_t plat_renderer_info(plat_renderer_t* out) {
    if (!is_open || !out) return -1;
    *out = plat_renderer_t{};
    step("renderer info");
    return ops->renderer_info(out);
}

void plat_restore_all() {
    DisplayHold hold;
    restore_locked();
}

plat_window_t* plat_create_window(const plat_rect_t* rect, int32_t borderless, int32_t resizable) {
    if (!is_open || !rect) return nullptr;
    return ops->create_window(rect, borderless, resizable);
}

void plat_destroy_window(plat_window_t* window) {
    if (is_open && window) ops->destroy_window(window);
}

int32_t plat_set_title_utf8(plat_window_t* window, const char* title) {
    return is_open && window ? ops->set_title_utf8(window, title) : -1;
}

int32_t plat_set_bounds(plat_window_t* window, const plat_rect_t* rect) {
    return is_open && window && rect ? ops->set_bounds(window, rect) : -1;
}

int32_t plat_move(plat_window_t* window, int32_t x, int32_t y) {
    return is_open && window ? ops->move(window, x, y) : -1;
}

int32_t plat_get_global_bounds(plat_window_t* window, plat_rect_t* out) {
    return is_open && window && out ? ops->get_global_bounds(window, out) : -1;
}

int32_t plat_set_resizable(plat_window_t* window, int32_t on) {
    return is_open && window ? ops->set_resizable(window, on) : -1;
}

int32_t plat_set_borderless(plat_window_t* window, int32_t on) {
    return is_open && window ? ops->set_borderless(window, on) : -1;
}

int32_t plat_set_opacity(plat_window_t* window, float fraction) {
    return is_open && window ? ops->set_opacity(window, fraction) : -1;
}

int32_t plat_map_raise_focus(plat_window_t* window) {
    return is_open && window ? ops->map_raise_focus(window) : -1;
}

int32_t plat_unmap(plat_window_t* window) { return is_open && window ? ops->unmap(window) : -1; }

int32_t plat_set_fullscreen(plat_window_t* window, int32_t on, const plat_rect_t* rect) {
    return is_open && window && rect ? ops->set_fullscreen(window, on, rect) : -1;
}

int32_t plat_set_cursor_hidden(plat_window_t* window, int32_t on) {
    return is_open && window ? ops->set_cursor_hidden(window, on) : -1;
}

plat_window_state_t* plat_window_state(plat_window_t* window) {
    return window ? &reinterpret_cast<plat_window_base_t*>(window)->state : nullptr;
}

uint32_t plat_window_handle(plat_window_t* window) {
    return window ? reinterpret_cast<plat_window_base_t*>(window)->handle : 0;
}

int32_t plat_has_pixel_format() { return is_open ? ops->has_pixel_format() : 0; }

plat_context_t* plat_create_context() { return is_open ? ops->create_context() : nullptr; }

void plat_destroy_context(plat_context_t* context) {
    if (is_open && context) ops->destroy_context(context);
}

int32_t plat_make_current(plat_window_t* window, plat_context_t* context) {
    return is_open && window && context ? ops->make_current(window, context) : -1;
}

void plat_release_current() {
    if (is_open) ops->release_current();
}

void plat_swap(plat_window_t* window) {
    if (is_open && window) ops->swap(window);
}

int32_t plat_set_swap_interval(plat_window_t* window, int32_t interval) {
    return is_open && window ? ops->set_swap_interval(window, interval) : -1;
}

int32_t plat_get_swap_interval(plat_window_t* window) {
    return is_open && window ? ops->get_swap_interval(window) : -1;
}

int32_t plat_next_event(double wait_seconds, wm_event_t* out, plat_window_t** window) {
    if (!is_open || !out || !window) return 0;
    *window = nullptr;
    return ops->next_event(wait_seconds, out, window);
}

int32_t plat_wait_event(int32_t milliseconds) {
    if (!is_open || milliseconds < 0) return 0;
    return ops->wait_event(milliseconds);
}

void plat_keep_awake() {
    if (is_open) ops->keep_awake();
}

void plat_yield() { sched_yield(); }
