// The operations every backend of the platform layer supplies; platform.cpp dispatches to
// the selected one.
#pragma once

#include "framework/platform/platform.h"

struct plat_ops_t {
    int32_t (*open)();
    void (*close)();
    int32_t (*current_mode)(plat_mode_t* out);
    int32_t (*list_modes)(plat_mode_t* out, int32_t max);
    int32_t (*set_mode)(const plat_mode_t* mode);
    int32_t (*restore_start_mode)();
    int32_t (*gamma_supported)();
    int32_t (*fade)(float from, float to, float seconds, int32_t sync);
    void (*fade_cancel_and_restore)();
    int32_t (*renderer_info)(plat_renderer_t* out);
};

extern const plat_ops_t plat_x11_ops;
extern const plat_ops_t plat_fake_ops;
