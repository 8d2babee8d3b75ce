#include "framework/platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "framework/core/exit.h"
#include "framework/platform/fake.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

TEST(PlatformFake, ExactModeMatch) {
    auto r = vxtest::run_child([] {
        plat_select(PLAT_FAKE);
        plat_fake_t* f = plat_fake();
        f->modes[0] = {1024, 768, 16, 60.0f};
        f->modes[1] = {1024, 768, 32, 59.94f};
        f->modes[2] = {800, 600, 32, 75.0f};
        f->modes[3] = {640, 480, 32, 0.0f};
        f->mode_count = 4;
        CHILD_CHECK(plat_open() == 0);
        struct Case {
            int32_t w, h, bits;
            float hz;
            int32_t result;
            float found_hz;
        } cases[] = {
            {1024, 768, 32, 0.0f, 0, 59.94f},   // any rate
            {1024, 768, 32, 60.0f, 0, 59.94f},  // whole hertz within half a hertz
            {1024, 768, 32, 59.0f, -1, 0},
            {1024, 768, 24, 0.0f, -1, 0},       // bits must be equal
            {800, 600, 32, 75.0f, 0, 75.0f},
            {800, 600, 32, 60.0f, -1, 0},
            {640, 480, 32, 0.0f, 0, 0.0f},
            {640, 480, 32, 60.0f, -1, 0},       // a rate was asked, the mode has none
            {1280, 1024, 32, 0.0f, -1, 0},
        };
        for (const Case& c : cases) {
            plat_mode_t m{};
            int32_t result = plat_find_exact_mode(c.w, c.h, c.bits, c.hz, &m);
            if (result != c.result || (result == 0 && m.refresh != c.found_hz)) {
                std::printf("case %dx%dx%d@%g gave %d\n", c.w, c.h, c.bits, c.hz, result);
                return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(PlatformFake, FailingOpenLeavesTheLayerClosed) {
    auto r = vxtest::run_child([] {
        plat_select(PLAT_FAKE);
        plat_fake()->fail = PLAT_FAKE_FAIL_OPEN;
        CHILD_CHECK(plat_open() == -1);
        CHILD_CHECK(plat_is_open() == 0);
        plat_mode_t m{};
        CHILD_CHECK(plat_current_mode(&m) == -1);
        CHILD_CHECK(plat_select(PLAT_X11) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

using PlatformX11 = vxtest::XvfbTest;

TEST_F(PlatformX11, OneModeUnderXvfb) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(plat_open() == 0);
        plat_mode_t cur{};
        CHILD_CHECK(plat_current_mode(&cur) == 0);
        CHILD_CHECK(cur.width == 1280 && cur.height == 1024 && cur.bits == 32 && cur.refresh == 0.0f);
        plat_mode_t list[4]{};
        CHILD_CHECK(plat_list_modes(list, 4) == 1);
        CHILD_CHECK(list[0].width == 1280 && list[0].height == 1024 && list[0].bits == 32);
        CHILD_CHECK(plat_set_mode(&cur) == 0);
        plat_mode_t other{800, 600, 32, 0.0f};
        CHILD_CHECK(plat_set_mode(&other) == -1);
        CHILD_CHECK(plat_find_exact_mode(800, 600, 32, 0.0f, nullptr) == -1);
        plat_renderer_t info{};
        CHILD_CHECK(plat_renderer_info(&info) == 0);
        CHILD_CHECK(info.accelerated == 0);  // llvmpipe
        plat_close();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Xvfb answers a gamma query with memory it never filled, so the ramps themselves are
// checked on the fake backend; here the fades must run, stop and leave no thread behind.
TEST_F(PlatformX11, FadesRunAndStop) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(plat_open() == 0);
        CHILD_CHECK(plat_gamma_supported() == 1);
        CHILD_CHECK(plat_fade(0.0f, 1.0f, 0.05f, 1) == 0);
        plat_fade_cancel_and_restore();
        CHILD_CHECK(plat_fade(1.0f, 0.0f, 0.05f, 0) == 0);
        usleep(100000);
        plat_fade_cancel_and_restore();
        // A long fade is stopped by the release, long before its end (with room for a busy machine).
        auto begin = std::chrono::steady_clock::now();
        CHILD_CHECK(plat_fade(0.0f, 1.0f, 600.0f, 0) == 0);
        plat_fade_cancel_and_restore();
        CHILD_CHECK(std::chrono::steady_clock::now() - begin < std::chrono::seconds(60));
        plat_close();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The fade would take an hour; the bound leaves a busy machine minutes to open the display and end.
TEST_F(PlatformX11, ExitDuringAFadeStopsIt) {
    auto r = vxtest::run_child([] {
        if (plat_open() != 0 || plat_fade(0.0f, 0.5f, 3600.0f, 0) != 0) return 1;
        sys_exit(0);
    }, 240);
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(PlatformFake, FadesScaleTheSavedRampAndRestoreIt) {
    auto r = vxtest::run_child([] {
        plat_select(PLAT_FAKE);
        CHILD_CHECK(plat_open() == 0);
        plat_fake_t* f = plat_fake();
        CHILD_CHECK(plat_fade(0.0f, 0.5f, 0.1f, 1) == 0);
        CHILD_CHECK(f->gamma[255] == 32768 && f->gamma[0] == 0 && f->last_sync == 1);
        CHILD_CHECK(plat_fade(0.5f, 1.0f, 0.1f, 0) == 0);
        CHILD_CHECK(f->gamma[255] == 0 && f->fade_running == 1);
        plat_fade_cancel_and_restore();
        CHILD_CHECK(f->gamma[255] == 65535 && f->fade_running == 0);
        CHILD_CHECK(plat_fade(0.0f, 1.5f, 0.1f, 1) == -1);  // blends lie in [0, 1]
        f->gamma_size = 0;
        CHILD_CHECK(plat_fade(0.0f, 1.0f, 0.1f, 1) == -1);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The exit hook puts the ramp and the start mode back; a hook registered before the layer
// opened runs after it and reports what it left.
TEST(PlatformFake, ExitRestoresRampAndMode) {
    auto r = vxtest::run_child([] {
        plat_select(PLAT_FAKE);
        plat_fake_t* f = plat_fake();
        f->modes[1] = {800, 600, 32, 60.0f};
        f->mode_count = 2;
        sys_exit_add_hook([] {
            std::printf("ramp %d mode %d\n", plat_fake()->gamma[255], plat_fake()->current);
        });
        if (plat_open() != 0 || plat_set_mode(&f->modes[1]) != 0 || plat_fade(0.0f, 1.0f, 1.0f, 0) != 0) return 1;
        std::printf("before: ramp %d mode %d\n", f->gamma[255], f->current);
        sys_exit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "before: ramp 0 mode 1\nramp 65535 mode 0\n");
}

}  // namespace
