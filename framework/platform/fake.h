// Controls of the fake backend: modes, gamma and renderer as plain data, and switches that
// make a step fail. Tests set it up after plat_select(PLAT_FAKE) and read it back.
#pragma once

#include <cstdint>

#include "framework/platform/platform.h"

enum : uint32_t {
    PLAT_FAKE_FAIL_OPEN = 1u << 0,
    PLAT_FAKE_FAIL_SET_MODE = 1u << 1,  // the switch itself is refused
    PLAT_FAKE_FAIL_RENDERER = 1u << 2,
    PLAT_FAKE_FAIL_WINDOW = 1u << 3,
    PLAT_FAKE_FAIL_PIXEL_FORMAT = 1u << 4,
    PLAT_FAKE_FAIL_CONTEXT = 1u << 5,
    PLAT_FAKE_FAIL_RESTORE = 1u << 6,  // the switch back to the start mode is refused
};

// A window of the fake backend: its properties as last set.
struct plat_fake_window_t {
    plat_window_state_t state;  // first, like every backend's window record
    uint32_t handle;
    plat_rect_t rect;
    int32_t borderless, resizable, mapped, fullscreen, cursor_hidden, swap_interval;
    float opacity;
    int32_t has_title;
    char title[256];
    int32_t current;  // its context is current
};

constexpr int32_t PLAT_FAKE_MAX_MODES = 32;
constexpr int32_t PLAT_FAKE_GAMMA_SIZE = 256;

struct plat_fake_t {
    plat_mode_t modes[PLAT_FAKE_MAX_MODES];
    int32_t mode_count;
    int32_t current;  // index into modes
    int32_t start;    // index at open
    int32_t switches;  // successful mode changes, restores included
    uint32_t fail;     // PLAT_FAKE_FAIL_* bits
    int32_t gamma_size;  // 0: no gamma support
    uint16_t gamma[PLAT_FAKE_GAMMA_SIZE];  // one channel stands for all three
    int32_t fades;       // fades started
    float last_from, last_to, last_seconds;
    int32_t last_sync;
    int32_t fade_running;  // an asynchronous fade not yet cancelled
    plat_renderer_t renderer;
    int32_t windows;   // live windows
    int32_t windows_made;
    int32_t contexts;  // live contexts
    int32_t swaps;
    int32_t keep_awake_calls;
    int32_t waits;       // calls of plat_wait_event
    int32_t idle_waits;  // of those, the ones that found no event and waited the whole time
};

// The state, reset to one 1024x768x32 mode at 60 Hz, a linear ramp and a software renderer.
plat_fake_t* plat_fake();
void plat_fake_reset();

plat_fake_window_t* plat_fake_window(plat_window_t* window);
// Queues an event for plat_next_event (at most 64 waiting).
int32_t plat_fake_push_event(plat_window_t* window, const wm_event_t* event);
