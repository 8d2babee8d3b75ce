/*
 * A platform backend that touches no display. plat_fake_ops records every request in one shared
 * plat_fake_t, which tests read through plat_fake(), and fail bits in that record make chosen
 * operations fail. Windows are heap records, every context is one shared token, and events come
 * only from a 64-slot ring that plat_fake_push_event fills and next_event drains. The state is set
 * up lazily on the first open or plat_fake() call. plat_fake_reset returns it to a single 1024 by
 * 768 mode and a linear gamma ramp.
 */
#include "framework/platform/fake.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "framework/platform/backend.h"

namespace {

// The one record behind every fake operation; tests read and change it through plat_fake().
plat_fake_t state;
bool initialised = false;
// True while saved_gamma holds the ramp from before the first fade; a restore or a reset clears
// it.
bool gamma_changed = false;
uint16_t saved_gamma[PLAT_FAKE_GAMMA_SIZE];

void ensure_initialised() {
    if (!initialised) plat_fake_reset();
}

// Every blend scales the saved ramp, not the current one, so successive fades do not compound.
// Example: a saved entry of 65535 becomes llrint(49151.25) = 49151 at blend 0.25, and 0 at blend
// 1.
void set_blend(float blend) {
    if (!gamma_changed) {
        for (int32_t i = 0; i < state.gamma_size; i++) saved_gamma[i] = state.gamma[i];
        gamma_changed = true;
    }
    for (int32_t i = 0; i < state.gamma_size; i++)
        state.gamma[i] = static_cast<uint16_t>(std::llrint(saved_gamma[i] * (1.0 - blend)));
}

int32_t fake_open() {
    ensure_initialised();
    if (state.fail & PLAT_FAKE_FAIL_OPEN) return -1;
    // The mode current at open is the one restore_start_mode returns to.
    state.start = state.current;
    return 0;
}

void fake_close() {}

int32_t fake_current_mode(plat_mode_t* out) {
    // Until a reset provides modes, mode_count is 0 and this check fails.
    if (state.current < 0 || state.current >= state.mode_count) return -1;
    *out = state.modes[state.current];
    return 0;
}

int32_t fake_list_modes(plat_mode_t* out, int32_t max) {
    // Copies at most max modes but returns the full count, which can exceed max.
    for (int32_t i = 0; i < state.mode_count && i < max; i++) out[i] = state.modes[i];
    return state.mode_count;
}

int32_t fake_set_mode(const plat_mode_t* mode) {
    if (state.fail & PLAT_FAKE_FAIL_SET_MODE) return -1;
    for (int32_t i = 0; i < state.mode_count; i++) {
        const plat_mode_t& m = state.modes[i];
        // A mode matches only when all four fields are equal, with refresh compared exactly. A
        // mode not in the list fails and leaves the current mode unchanged.
        if (m.width == mode->width && m.height == mode->height && m.bits == mode->bits &&
            m.refresh == mode->refresh) {
            // Only an actual change of mode counts as a switch.
            if (i != state.current) state.switches++;
            state.current = i;
            return 0;
        }
    }
    return -1;
}

int32_t fake_restore_start_mode() {
    // The restore fail bit matters only when a switch back is needed; the reason goes to
    // plat_set_failure.
    if (state.current != state.start && (state.fail & PLAT_FAKE_FAIL_RESTORE)) {
        const plat_mode_t& m = state.modes[state.start];
        plat_set_failure("asked %dx%d, the fake display refused it", m.width, m.height);
        return -1;
    }
    if (state.current != state.start) {
        state.current = state.start;
        state.switches++;
    }
    return 0;
}

int32_t fake_gamma_supported() { return state.gamma_size > 0 ? 1 : 0; }

// No animation takes place: the target blend is applied at once, and an asynchronous fade stays
// marked as running until it is cancelled.
int32_t fake_fade(float from, float to, float seconds, int32_t sync) {
    state.fades++;
    state.last_from = from;
    state.last_to = to;
    state.last_seconds = seconds;
    state.last_sync = sync;
    state.fade_running = sync ? 0 : 1;
    set_blend(to);
    return 0;
}

// Puts back the saved ramp and forgets it, so the next fade takes a new snapshot.
int32_t fake_fade_cancel_and_restore() {
    state.fade_running = 0;
    if (!gamma_changed) return 0;
    for (int32_t i = 0; i < state.gamma_size; i++) state.gamma[i] = saved_gamma[i];
    gamma_changed = false;
    return 0;
}

int32_t fake_renderer_info(plat_renderer_t* out) {
    if (state.fail & PLAT_FAKE_FAIL_RENDERER) return -1;
    *out = state.renderer;
    return 0;
}

struct QueuedEvent {
    plat_window_t* window;
    wm_event_t event;
};

// Events are pushed at (head + count) mod 64 and popped at head. For example, with head 62 and 3
// events queued, the next event goes into slot 1.
constexpr int32_t kQueueSize = 64;
QueuedEvent queue[kQueueSize];
int32_t queue_head = 0, queue_count = 0;

plat_fake_window_t* fake(plat_window_t* window) { return reinterpret_cast<plat_fake_window_t*>(window); }

plat_window_t* fake_create_window(const plat_rect_t* rect, int32_t borderless, int32_t resizable) {
    if (state.fail & PLAT_FAKE_FAIL_WINDOW) return nullptr;
    // Handles count up from a fixed base by windows_made, which only a reset lowers. The
    // translation state starts at the given rect.
    auto* w = new plat_fake_window_t{};
    w->handle = 0x400001u + static_cast<uint32_t>(state.windows_made++);
    w->rect = *rect;
    w->state.x = rect->x;
    w->state.y = rect->y;
    w->state.width = rect->width;
    w->state.height = rect->height;
    w->borderless = borderless;
    w->resizable = resizable;
    w->opacity = 1.0f;
    state.windows++;
    return reinterpret_cast<plat_window_t*>(w);
}

void fake_destroy_window(plat_window_t* window) {
    // The window's queued events lose their window instead of leaving the ring; next_event skips
    // them, but they hold slots until drained.
    for (int32_t i = 0; i < queue_count; i++) {
        QueuedEvent& q = queue[(queue_head + i) % kQueueSize];
        if (q.window == window) q.window = nullptr;
    }
    delete fake(window);
    state.windows--;
}

int32_t fake_set_title_utf8(plat_window_t* window, const char* title) {
    plat_fake_window_t* w = fake(window);
    // has_title tells a null title from an empty one; longer titles are cut to fit the buffer.
    w->has_title = title != nullptr;
    std::snprintf(w->title, sizeof w->title, "%s", title ? title : "");
    return 0;
}

int32_t fake_set_bounds(plat_window_t* window, const plat_rect_t* rect) {
    // Setting bounds and moving change only rect; the translation state keeps its values from
    // creation.
    fake(window)->rect = *rect;
    return 0;
}

int32_t fake_move(plat_window_t* window, int32_t x, int32_t y) {
    fake(window)->rect.x = x;
    fake(window)->rect.y = y;
    return 0;
}

int32_t fake_get_global_bounds(plat_window_t* window, plat_rect_t* out) {
    *out = fake(window)->rect;
    return 0;
}

int32_t fake_set_resizable(plat_window_t* window, int32_t on) {
    fake(window)->resizable = on;
    return 0;
}

int32_t fake_set_borderless(plat_window_t* window, int32_t on) {
    fake(window)->borderless = on;
    return 0;
}

int32_t fake_set_opacity(plat_window_t* window, float fraction) {
    fake(window)->opacity = fraction;
    return 0;
}

int32_t fake_map_raise_focus(plat_window_t* window) {
    fake(window)->mapped = 1;
    return 0;
}

int32_t fake_unmap(plat_window_t* window) {
    fake(window)->mapped = 0;
    return 0;
}

int32_t fake_set_fullscreen(plat_window_t* window, int32_t on, const plat_rect_t* rect) {
    plat_fake_window_t* w = fake(window);
    w->fullscreen = on;
    // Going full screen covers the current mode from the origin; leaving it takes the given rect.
    if (on) {
        const plat_mode_t& m = state.modes[state.current];
        w->rect = plat_rect_t{0, 0, m.width, m.height};
    } else {
        w->rect = *rect;
    }
    return 0;
}

int32_t fake_set_cursor_hidden(plat_window_t* window, int32_t on) {
    fake(window)->cursor_hidden = on;
    return 0;
}

int32_t fake_has_pixel_format() { return (state.fail & PLAT_FAKE_FAIL_PIXEL_FORMAT) ? 0 : 1; }

// A context is a counter: nothing to draw with.
int32_t context_token;

// Every context is the same address, and contexts counts those not yet destroyed.
plat_context_t* fake_create_context() {
    if (state.fail & (PLAT_FAKE_FAIL_PIXEL_FORMAT | PLAT_FAKE_FAIL_CONTEXT)) return nullptr;
    state.contexts++;
    return reinterpret_cast<plat_context_t*>(&context_token);
}

void fake_destroy_context(plat_context_t*) { state.contexts--; }

int32_t fake_make_current(plat_window_t* window, plat_context_t*) {
    // The current flag is never cleared, since release_current does nothing.
    fake(window)->current = 1;
    return 0;
}

void fake_release_current() {}

void fake_swap(plat_window_t*) { state.swaps++; }

int32_t fake_set_swap_interval(plat_window_t* window, int32_t interval) {
    fake(window)->swap_interval = interval;
    return 0;
}

int32_t fake_get_swap_interval(plat_window_t* window) { return fake(window)->swap_interval; }

// The wait time is ignored and the call returns at once: 1 with the next live event, or 0 when
// none is queued.
int32_t fake_next_event(double, wm_event_t* out, plat_window_t** window) {
    while (queue_count > 0) {
        QueuedEvent q = queue[queue_head];
        queue_head = (queue_head + 1) % kQueueSize;
        queue_count--;
        if (!q.window) continue;  // its window is gone
        *out = q.event;
        *window = q.window;
        return 1;
    }
    return 0;
}

void fake_keep_awake() { state.keep_awake_calls++; }

// Nothing arrives on its own: without a queued event the whole time passes.
int32_t fake_wait_event(int32_t milliseconds) {
    state.waits++;
    if (queue_count > 0) return 1;
    state.idle_waits++;
    if (plat_step_hook) plat_step_hook("events: wait");
    // Example: 1500 milliseconds becomes 1 second and 500000000 nanoseconds.
    timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    return 0;
}

}  // namespace

// The initialisation is positional, so the order must follow the fields of plat_ops_t.
const plat_ops_t plat_fake_ops = {
    fake_open,     fake_close,           fake_current_mode,           fake_list_modes,
    fake_set_mode, fake_restore_start_mode, fake_gamma_supported, fake_fade,
    fake_fade_cancel_and_restore, fake_renderer_info, fake_create_window, fake_destroy_window,
    fake_set_title_utf8, fake_set_bounds, fake_move, fake_get_global_bounds,
    fake_set_resizable, fake_set_borderless, fake_set_opacity, fake_map_raise_focus,
    fake_unmap, fake_set_fullscreen, fake_set_cursor_hidden, fake_has_pixel_format,
    fake_create_context, fake_destroy_context, fake_make_current, fake_release_current,
    fake_swap, fake_set_swap_interval, fake_get_swap_interval, fake_next_event,
    fake_keep_awake, fake_wait_event,
};

plat_fake_window_t* plat_fake_window(plat_window_t* window) { return fake(window); }

int32_t plat_fake_push_event(plat_window_t* window, const wm_event_t* event) {
    // When all 64 slots are full, the new event is refused rather than overwriting the oldest.
    if (!window || !event || queue_count == kQueueSize) return -1;
    queue[(queue_head + queue_count) % kQueueSize] = QueuedEvent{window, *event};
    queue_count++;
    return 0;
}

plat_fake_t* plat_fake() {
    ensure_initialised();
    return &state;
}

// The queue empties and every counter and fail bit returns to zero.
void plat_fake_reset() {
    initialised = true;
    gamma_changed = false;
    queue_head = queue_count = 0;
    state = plat_fake_t{};
    state.modes[0] = {1024, 768, 32, 60.0f};
    state.mode_count = 1;
    state.gamma_size = PLAT_FAKE_GAMMA_SIZE;
    // The ramp is linear: entry 0 is 0 and the last entry is 65535.
    for (int32_t i = 0; i < PLAT_FAKE_GAMMA_SIZE; i++)
        state.gamma[i] = static_cast<uint16_t>(i * 65535 / (PLAT_FAKE_GAMMA_SIZE - 1));
}
