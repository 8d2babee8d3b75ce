/*
 * Exercises the display-manager calls against a fake platform and an Xvfb server. Each test runs
 * its body in a child process through run_child, so the selected platform, the log flags, the
 * environment and any X server the child starts stay out of the parent. The child returns 0 when
 * its checks pass, and the parent asserts that exit code. The parent then compares the child's
 * stdout, or its masked debug.log, with the expected text. The fake tests call fake_modes before
 * dmInit, since the mode queries and switches below read the table it fills.
 */
#include "framework/graphics/dm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/agl.h"
#include "framework/platform/fake.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// Fake display with a 32-bit and a 16-bit 1024x768, an 800x600 and a 640x480 without rate.
void fake_modes() {
    plat_select(PLAT_FAKE);
    plat_fake_t* f = plat_fake();
    // The order here is the order wmGetVideoModes reports. Index 0 is the mode dmRestoreMode goes
    // back to, as the f->current == 0 checks show.
    f->modes[0] = {1024, 768, 32, 60.0f};
    f->modes[1] = {1024, 768, 16, 60.0f};
    f->modes[2] = {800, 600, 32, 75.0f};
    // A rate of 0 is stored as is and reported as 0Hz in the log and in dm_display()->refresh.
    f->modes[3] = {640, 480, 32, 0.0f};
    f->mode_count = 4;
}

// The expected logs hold F:L:f() where mask's output replaces each source position.
std::string log_of(const vxtest::ChildResult& r) { return vxtest::mask(r.file("debug.log")); }

TEST(DisplayManagerFake, SwitchRestoreAndFailures) {
    auto r = vxtest::run_child([] {
        fake_modes();
        SYS_LogSetFlags(SYS_LOG_ON);
        plat_fake_t* f = plat_fake();
        CHILD_CHECK(dmInit() == 0);
        // 800x600x32 at 75 Hz matches modes[2] exactly, so the fake's current index becomes 2 and
        // the display is captured.
        CHILD_CHECK(dmSetMode(800, 600, 32, 75.0f) == 0 && f->current == 2 && plat_is_captured());
        CHILD_CHECK(dm_display()->width == 800 && dm_display()->refresh == 75);
        CHILD_CHECK(dmSetMode(640, 480, 32, 0.0f) == 0 && dm_display()->refresh == 0);
        // No exact match: neither captured nor switched.
        CHILD_CHECK(dmRestoreMode() == 0 && f->current == 0 && !plat_is_captured());
        // The display state follows the restored mode, for windows made afterwards.
        CHILD_CHECK(dm_display()->width == 1024 && dm_display()->height == 768 &&
                    dm_display()->refresh == 60);
        // The switch count is kept so the two refused requests below can be shown to switch
        // nothing.
        int32_t switches = f->switches;
        // No mode has 24 bits, so the size alone does not match.
        CHILD_CHECK(dmSetMode(1024, 768, 24, 0.0f) == -1 && SYS_GetError() == ERR_NO_DISPLAY_MODE);
        // 800x600x32 exists only at 75 Hz, so a nonzero rate that differs refuses the mode.
        CHILD_CHECK(dmSetMode(800, 600, 32, 60.0f) == -1 && SYS_GetError() == ERR_NO_DISPLAY_MODE);
        CHILD_CHECK(f->switches == switches && !plat_is_captured());
        // A refused switch releases the capture and fails.
        f->fail = PLAT_FAKE_FAIL_SET_MODE;
        // With rate 0, 1024x768x16 matches modes[1] at 60 Hz, so the error is the injected switch
        // failure, ERR_DISPLAY_MANAGER, not ERR_NO_DISPLAY_MODE.
        CHILD_CHECK(dmSetMode(1024, 768, 16, 0.0f) == -1 && SYS_GetError() == ERR_DISPLAY_MANAGER);
        CHILD_CHECK(!plat_is_captured() && f->current == 0);
        CHILD_CHECK(dmDone() == 0);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(log_of(r),
              "[wm][dm][F:L:f()] Screen size: 1024x768 32 bits 60Hz\n"
              "[wm][dm][F:L:f()] Screen size: 1024x768 32 bits 60Hz\n"
              "[wm][dm][F:L:f()] Screen size: 800x600 32 bits 75Hz\n"
              "[wm][dm][F:L:f()] Screen size: 640x480 32 bits 0Hz\n");
}

TEST(DisplayManagerFake, VideoModesInServerOrder) {
    auto r = vxtest::run_child([] {
        fake_modes();
        CHILD_CHECK(dmInit() == 0);
        SYS_List_p list = wmGetVideoModes();
        std::string seen;
        for (SYS_List_p n = list; n; n = n->next) {
            auto* m = static_cast<wm_videomode_t*>(n->data);
            seen += std::to_string(m->width) + "x" + std::to_string(m->height) + "x" + std::to_string(m->bits) + "@" +
                    std::to_string(static_cast<int>(m->refresh)) + " ";
            // The caller owns each node's data and the list itself, and frees both.
            SYS_MEM_FREE(n->data);
        }
        SYS_ListFree(list);
        std::printf("%s", seen.c_str());
        // With no modes the call gives nullptr, not an empty list.
        plat_fake()->mode_count = 0;
        CHILD_CHECK(wmGetVideoModes() == nullptr);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "1024x768x32@60 1024x768x16@60 800x600x32@75 640x480x32@0 ");
}

TEST(DisplayManagerFake, FadeReservation) {
    auto r = vxtest::run_child([] {
        fake_modes();
        plat_fake_t* f = plat_fake();
        CHILD_CHECK(dmInit() == 0);
        // A release with nothing held succeeds and counts no fade.
        CHILD_CHECK(wmFadeRelease() == 0 && f->fades == 0);
        // Direction 0 runs synchronously toward 1.0 and leaves gamma at 0 while held.
        CHILD_CHECK(wmFade(0, 0.5f) == 0 && f->fades == 1 && f->last_sync == 1 && f->last_to == 1.0f);
        CHILD_CHECK(f->gamma[255] == 0);
        CHILD_CHECK(wmFade(1, 4.0f) == 0 && f->fades == 1);  // held: skipped
        // The release restores the full ramp: gamma[255] goes back to 65535.
        CHILD_CHECK(wmFadeRelease() == 0 && f->gamma[255] == 65535);
        // Direction 1 starts from 1.0 and runs without sync.
        CHILD_CHECK(wmFade(1, 4.0f) == 0 && f->fades == 2 && f->last_sync == 0 && f->last_from == 1.0f);
        CHILD_CHECK(wmFadeRelease() == 0 && f->fade_running == 0);
        // Only directions 0 and 1 are accepted.
        CHILD_CHECK(wmFade(2, 1.0f) == -1 && SYS_GetError() == ERR_INVALID_ARGUMENT);
        CHILD_CHECK(wmFade(0, 0.1f) == 0 && f->fades == 3);  // nothing stayed held
        CHILD_CHECK(wmFadeRelease() == 0);
        // No gamma: the reservation is refused, the fade skipped without an error.
        f->gamma_size = 0;
        CHILD_CHECK(wmFade(0, 0.1f) == 0 && SYS_GetError() == 0 && f->fades == 3);
        f->gamma_size = PLAT_FAKE_GAMMA_SIZE;
        CHILD_CHECK(wmFade(0, 0.1f) == 0 && f->fades == 4);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Each case gets its own child, so the renderer table and log never carry over between cases. With
// a first field of 0, the id and both sizes log as zero.
TEST(DisplayManagerFake, RendererNames) {
    struct Case {
        plat_renderer_t renderer;
        const char* log;
    } cases[] = {
        {{1, 64, 32, 0x22400},
         "[wm][agl][F:L:f()]  - device name: nVidia FX (0x22400)\n"
         "[wm][agl][F:L:f()]   - total memory: 64MB\n[wm][agl][F:L:f()]   - texture memory: 32MB\n"},
        {{1, 128, 128, 0x21A00},
         "[wm][agl][F:L:f()]  - device name: Unknown (0x21a00)\n"
         "[wm][agl][F:L:f()]   - total memory: 128MB\n[wm][agl][F:L:f()]   - texture memory: 128MB\n"},
        {{0, 256, 256, 0x22400},
         "[wm][agl][F:L:f()]  - device name: Unknown (0x0)\n"
         "[wm][agl][F:L:f()]   - total memory: 0MB\n[wm][agl][F:L:f()]   - texture memory: 0MB\n"},
        // 4 GB does not fit the 32-bit byte count: it stays at the largest value.
        {{1, 4096, 0, 0x24000},
         "[wm][agl][F:L:f()]  - device name: Intel GMA 950 (0x24000)\n"
         "[wm][agl][F:L:f()]   - total memory: 2047MB\n[wm][agl][F:L:f()]   - texture memory: 0MB\n"},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            fake_modes();
            plat_fake()->renderer = c.renderer;
            CHILD_CHECK(dmInit() == 0);
            // Logging starts after dmInit, so only glInit's lines reach debug.log.
            SYS_LogSetFlags(SYS_LOG_ON);
            CHILD_CHECK(glInit() == 0);
            // The byte count is printed so the parent can check the 4096 MB case: it holds
            // 2147483647, the int32 maximum.
            std::printf("%d", dm_display()->video_memory);
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(log_of(r), c.log);
        if (c.renderer.id == 0x24000) {
            EXPECT_EQ(r.out, "2147483647");
        }
    }
}

// glInit keeps the last known name when a later renderer id is unknown, and glDone clears it to
// nullptr.
TEST(DisplayManagerFake, KnownNameStaysWhenTheNextIsUnknown) {
    auto r = vxtest::run_child([] {
        fake_modes();
        CHILD_CHECK(dmInit() == 0);
        plat_fake()->renderer = {1, 64, 64, 0x21200};
        CHILD_CHECK(glInit() == 0 && std::string(dm_display()->renderer) == "ATI Radeon");
        plat_fake()->renderer = {1, 64, 64, 0x12345};
        CHILD_CHECK(glInit() == 0 && std::string(dm_display()->renderer) == "ATI Radeon");
        CHILD_CHECK(glDone() == 0 && dm_display()->renderer == nullptr);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

using DisplayManagerX11 = vxtest::XvfbTest;

// The test's Xvfb server offers a single 1280x1024x32 mode with no rate, so any other size is
// refused.
TEST_F(DisplayManagerX11, OneModeSwitchesAndFades) {
    auto r = vxtest::run_child([] {
        SYS_LogSetFlags(SYS_LOG_ON);
        CHILD_CHECK(dmInit() == 0);
        SYS_List_p list = wmGetVideoModes();
        CHILD_CHECK(list && !list->next);
        auto* m = static_cast<wm_videomode_t*>(list->data);
        CHILD_CHECK(m->width == 1280 && m->height == 1024 && m->bits == 32 && m->refresh == 0.0f);
        SYS_MEM_FREE(list->data);
        SYS_ListFree(list);
        CHILD_CHECK(dmSetMode(1280, 1024, 32, 0.0f) == 0);
        CHILD_CHECK(dmSetMode(800, 600, 32, 0.0f) == -1 && SYS_GetError() == ERR_NO_DISPLAY_MODE);
        // Both fade directions and the release succeed on the real server's gamma.
        CHILD_CHECK(wmFade(0, 0.05f) == 0 && wmFade(1, 0.05f) == 0 && wmFadeRelease() == 0);
        CHILD_CHECK(glInit() == 0 && std::string(dm_display()->renderer) == "Unknown");
        CHILD_CHECK(dmDone() == 0 && glDone() == 0);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(log_of(r),
              "[wm][dm][F:L:f()] Screen size: 1280x1024 32 bits 0Hz\n"
              "[wm][dm][F:L:f()] Screen size: 1280x1024 32 bits 0Hz\n"
              "[wm][dm][F:L:f()] Screen size: 1280x1024 32 bits 0Hz\n"
              "[wm][agl][F:L:f()]  - device name: Unknown (0x0)\n"
              "[wm][agl][F:L:f()]   - total memory: 0MB\n[wm][agl][F:L:f()]   - texture memory: 0MB\n");
}

TEST_F(DisplayManagerX11, SixteenBitServerHasNo32BitMode) {
    auto r = vxtest::run_child([] {
        vxtest::xvfb_pid() = 0;  // the parent's server stays the parent's
        // A server of 16 bits replaces the parent's for this child only.
        CHILD_CHECK(vxtest::start_xvfb("1024x768x16"));
        // The checks run in an inner lambda whose result is kept, so stop_xvfb at the end runs
        // after them before the child returns.
        int result = [] {
            CHILD_CHECK(dmInit() == 0 && dm_display()->bits == 16);
            // The server offers only 16 bits, so a 32-bit request at its own size is refused.
            CHILD_CHECK(dmSetMode(1024, 768, 32, 0.0f) == -1 && SYS_GetError() == ERR_NO_DISPLAY_MODE);
            CHILD_CHECK(dmSetMode(640, 480, 32, 0.0f) == -1 && SYS_GetError() == ERR_NO_DISPLAY_MODE);
            CHILD_CHECK(dmSetMode(1024, 768, 16, 0.0f) == 0);
            return 0;
        }();
        vxtest::stop_xvfb();
        return result;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(DisplayManager, NoDisplayFailsTheStart) {
    auto r = vxtest::run_child([] {
        // The variable is set only in the child. It names a display number the test expects no
        // server to serve, so dmInit must report -1.
        setenv("DISPLAY", ":65000", 1);
        CHILD_CHECK(dmInit() == -1);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
