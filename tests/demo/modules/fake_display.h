// Shared by the tests of the ways out: the fake display, its dialog files and the start-ups, and
// what the display shows once the process is on its way out.
#pragma once
#include <cstdint>
#include <cstdio>

#include "framework/platform/fake.h"
#include "framework/platform/platform.h"
#include "tests/demo/modules/gl_window.h"

// The fake display offers 1024 x 768 (the start mode) and 800 x 600; the dialog files, the start-ups.
inline void start_fake_display(bool default_switch) {
    start_logging_with(default_switch);
    plat_select(PLAT_FAKE);
    plat_fake_t* f = plat_fake();
    f->modes[0] = {1024, 768, 32, 60};
    f->modes[1] = {800, 600, 32, 60};
    f->mode_count = 2;
    f->current = f->start = 0;
    write_dialog_files(true);
    start_demo_modules();
}

inline int32_t top_of_ramp() { return plat_fake()->gamma[PLAT_FAKE_GAMMA_SIZE - 1]; }

// Registered before the platform layer's own exit hook, so it runs after it (the newest runs
// first): what the display shows once the process is on its way out.
inline void report_display() {
    const plat_mode_t& m = plat_fake()->modes[plat_fake()->current];
    std::printf("left with %dx%d, ramp top %d\n", m.width, m.height, top_of_ramp());
}
