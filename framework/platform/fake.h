// Controls of the fake backend: modes, gamma and renderer as plain data, and switches that
// make a step fail. Tests set it up after plat_select(PLAT_FAKE) and read it back.
#pragma once

#include <cstdint>

#include "framework/platform/platform.h"

enum : uint32_t {
    PLAT_FAKE_FAIL_OPEN = 1u << 0,
    PLAT_FAKE_FAIL_SET_MODE = 1u << 1,  // the switch itself is refused
    PLAT_FAKE_FAIL_RENDERER = 1u << 2,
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
};

// The state, reset to one 1024x768x32 mode at 60 Hz, a linear ramp and a software renderer.
plat_fake_t* plat_fake();
void plat_fake_reset();
