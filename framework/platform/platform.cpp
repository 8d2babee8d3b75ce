#include "framework/platform/platform.h"

#include <cmath>
#include <cstdlib>

#include "framework/core/exit.h"
#include "framework/platform/backend.h"

namespace {

const plat_ops_t* ops = &plat_x11_ops;
int32_t selected = PLAT_X11;
bool is_open = false;
bool captured = false;
bool exit_hook_installed = false;

// Display changes outlive an X client, so whatever way the process leaves, the start mode
// and the gamma ramp go back.
void restore_at_exit() { plat_restore_all(); }

}  // namespace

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
    if (!exit_hook_installed) {
        exit_hook_installed = true;
        std::atexit(restore_at_exit);
        sys_exit_add_hook(restore_at_exit);
    }
    return 0;
}

void plat_close() {
    if (!is_open) return;
    plat_restore_all();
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
    if (!is_open || !mode) return -1;
    return ops->set_mode(mode);
}

int32_t plat_restore_start_mode() {
    if (!is_open) return -1;
    return ops->restore_start_mode();
}

int32_t plat_gamma_supported() { return is_open ? ops->gamma_supported() : 0; }

int32_t plat_fade(float from, float to, float seconds, int32_t sync) {
    if (!is_open || !ops->gamma_supported()) return -1;
    if (!(seconds >= 0.0f) || !(from >= 0.0f && from <= 1.0f) || !(to >= 0.0f && to <= 1.0f)) return -1;
    return ops->fade(from, to, seconds, sync);
}

void plat_fade_cancel_and_restore() {
    if (is_open) ops->fade_cancel_and_restore();
}

int32_t plat_renderer_info(plat_renderer_t* out) {
    if (!is_open || !out) return -1;
    *out = plat_renderer_t{};
    return ops->renderer_info(out);
}

void plat_restore_all() {
    if (!is_open) return;
    ops->fade_cancel_and_restore();
    ops->restore_start_mode();
}
