#include "framework/platform/fake.h"

#include <cmath>

#include "framework/platform/backend.h"

namespace {

plat_fake_t state;
bool initialised = false;
bool gamma_changed = false;
uint16_t saved_gamma[PLAT_FAKE_GAMMA_SIZE];

void ensure_initialised() {
    if (!initialised) plat_fake_reset();
}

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
    state.start = state.current;
    return 0;
}

void fake_close() {}

int32_t fake_current_mode(plat_mode_t* out) {
    if (state.current < 0 || state.current >= state.mode_count) return -1;
    *out = state.modes[state.current];
    return 0;
}

int32_t fake_list_modes(plat_mode_t* out, int32_t max) {
    for (int32_t i = 0; i < state.mode_count && i < max; i++) out[i] = state.modes[i];
    return state.mode_count;
}

int32_t fake_set_mode(const plat_mode_t* mode) {
    if (state.fail & PLAT_FAKE_FAIL_SET_MODE) return -1;
    for (int32_t i = 0; i < state.mode_count; i++) {
        const plat_mode_t& m = state.modes[i];
        if (m.width == mode->width && m.height == mode->height && m.bits == mode->bits &&
            m.refresh == mode->refresh) {
            if (i != state.current) state.switches++;
            state.current = i;
            return 0;
        }
    }
    return -1;
}

int32_t fake_restore_start_mode() {
    if (state.current != state.start) {
        state.current = state.start;
        state.switches++;
    }
    return 0;
}

int32_t fake_gamma_supported() { return state.gamma_size > 0 ? 1 : 0; }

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

void fake_fade_cancel_and_restore() {
    state.fade_running = 0;
    if (!gamma_changed) return;
    for (int32_t i = 0; i < state.gamma_size; i++) state.gamma[i] = saved_gamma[i];
    gamma_changed = false;
}

int32_t fake_renderer_info(plat_renderer_t* out) {
    if (state.fail & PLAT_FAKE_FAIL_RENDERER) return -1;
    *out = state.renderer;
    return 0;
}

}  // namespace

const plat_ops_t plat_fake_ops = {
    fake_open,     fake_close,           fake_current_mode,           fake_list_modes,
    fake_set_mode, fake_restore_start_mode, fake_gamma_supported, fake_fade,
    fake_fade_cancel_and_restore, fake_renderer_info,
};

plat_fake_t* plat_fake() {
    ensure_initialised();
    return &state;
}

void plat_fake_reset() {
    initialised = true;
    gamma_changed = false;
    state = plat_fake_t{};
    state.modes[0] = {1024, 768, 32, 60.0f};
    state.mode_count = 1;
    state.gamma_size = PLAT_FAKE_GAMMA_SIZE;
    for (int32_t i = 0; i < PLAT_FAKE_GAMMA_SIZE; i++)
        state.gamma[i] = static_cast<uint16_t>(i * 65535 / (PLAT_FAKE_GAMMA_SIZE - 1));
}
