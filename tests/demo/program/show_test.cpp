// The main body and the frame loop in a child under Xvfb, with the data pack beside the test program and a
// clock the test sets: loading, the random draws' order, the scenes of patterns 0 to 10 drawn through the
// real frame pass, the debug keys and the whole show to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "demo/modules/gl.h"
#include "demo/modules/modules.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "demo/program/demo.h"
#include "demo/program/loop.h"
#include "demo/program/mesh.h"
#include "demo/program/palette.h"
#include "demo/program/startup.h"
#include "demo/program/timeline.h"
#include "framework/core/time.h"
#include "framework/graphics/WM.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

int32_t fake_now = 1000;
int32_t fake_ticks() { return fake_now; }

// Real time sped up a hundred times.
int32_t fast_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int32_t>((ts.tv_sec % 100000) * 100000 + ts.tv_nsec / 10000);
}

int (*scenario)() = nullptr;

// The program's start with "default" settings and logging to debug.log of the child's directory.
[[noreturn]] void start_show(int (*body)()) {
    static std::string log_path = std::string(getcwd(nullptr, 0)) + "/debug.log";
    static char a0[] = "vessix", a1[] = "-default", a2[] = "-v", a3[] = "-debug-log";
    static char* argv[] = {a0, a1, a2, a3, log_path.data(), nullptr};
    scenario = body;
    program_start(5, argv, nullptr, modules_init, [] { runtime_halt(scenario()); });
}

bool in_palette(const uint8_t* px) {
    for (const auto& entry : palette16)
        if (px[0] == entry[0] && px[1] == entry[1] && px[2] == entry[2]) return true;
    return false;
}

// The picture the frame has drawn, before it is shown.
std::vector<uint8_t> drawn_frame() {
    std::vector<uint8_t> pixels(demo_screen.width * demo_screen.height * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, demo_screen.width, demo_screen.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

size_t distinct_colours(const std::vector<uint8_t>& pixels) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3 * 7)
        colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
    return colours.size();
}

using Show = vxtest::XvfbTest;

TEST_F(Show, LoadingThenEveryScene) {
    auto r = vxtest::run_child(
        []() -> int {
            SYS_SetTickSource(fake_ticks);
            start_show([] {
                demo_load();
                CHILD_CHECK(loading_counter == 51);
                CHILD_CHECK(demo_screen.width == demo_settings.width &&
                            demo_screen.height == demo_settings.height &&
                            demo_screen.fullscreen == demo_settings.fullscreen);
                // The loading screen's centred 16:9 viewport.
                const int32_t w = demo_screen.width, h = demo_screen.height;
                const int32_t vh = static_cast<int32_t>(std::nearbyint(w / 16.0 * 9.0));
                GLint viewport[4];
                glGetIntegerv(GL_VIEWPORT, viewport);
                CHILD_CHECK(viewport[0] == 0 && viewport[1] == (h - vh) / 2 && viewport[2] == w &&
                            viewport[3] == vh);
                CHILD_CHECK(t1_mesh.face_count > 0 &&
                            t1_grid == static_cast<int32_t>(std::sqrt(double(t1_mesh.face_count))));

                // First the ten noise images, then three table draws per index.
                std::mt19937 reference(0);
                std::vector<uint8_t> noise(1024 * 1024);
                glBindTexture(GL_TEXTURE_2D, noise_tex[0]);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, noise.data());
                for (size_t i = 0; i < noise.size(); ++i)
                    CHILD_CHECK(noise[i] == (uint64_t(reference()) * 255 >> 32));
                reference.discard(9 * 1024 * 1024);
                for (int i = 0; i < RANDOM_TABLE_SIZE; ++i)
                    for (const float* table : {random_a, random_b, random_c})
                        CHILD_CHECK(table[i] ==
                                    float(int64_t(uint64_t(reference()) * 2000 >> 32) / 1000.0L - 1));

                SYS_TimerReset();
                // Every scene once: patterns 0 to 10, then 12, 16, 20, 21, 24, 30 and 45, the later ones
                // checked for GL errors only.
                const int32_t times[] = {3000,  7000,  13000, 16000, 25000,  30000,  36000,  41000,  46000,
                                         48000, 51000, 60000, 80000, 104000, 109000, 125000, 150000, 174000};
                for (int32_t t : times) {
                    fake_now = 1000 + t;
                    frame_draw();
                    CHILD_CHECK(demo_time == t);
                    GLenum error = glGetError();
                    if (error != GL_NO_ERROR) std::printf("GL error 0x%x at %d\n", error, t);
                    CHILD_CHECK(error == GL_NO_ERROR);
                    std::vector<uint8_t> shown = drawn_frame();
                    wmSwapBuffers(demo_window);
                    if (pattern < 3) {
                        // Inside the 16:9 band every pixel is a palette colour.
                        for (size_t i = (h - vh) / 2 * w * 3; i < size_t((h + vh) / 2 * w * 3); i += 3)
                            CHILD_CHECK(in_palette(&shown[i]));
                        CHILD_CHECK(distinct_colours(shown) >= 3);
                    } else if (pattern <= 10 && distinct_colours(shown) < 8) {
                        std::printf("a flat picture at %d\n", t);
                        return 1;
                    }
                }

                // With "debug" the overlay's line of text is added at the top left, and a key moves
                // the timer; without it the same frame has neither.
                const int32_t at = 2 * 5100 + 10 * 79;
                fake_now = 1000 + at;
                shell_input.last_key = KEY_DEBUG_FORWARD;
                frame_draw();
                std::vector<uint8_t> plain = drawn_frame();
                wmSwapBuffers(demo_window);
                CHILD_CHECK(SYS_TimerGet() == at);
                debug_flag = 1;
                frame_draw();
                std::vector<uint8_t> overlay = drawn_frame();
                wmSwapBuffers(demo_window);
                CHILD_CHECK(SYS_TimerGet() == at + 1000);
                int32_t changed = 0;
                for (int32_t y = 0; y < h; ++y) {
                    const int32_t from_top = h - 1 - y;
                    for (int32_t i = y * w * 3; i < (y + 1) * w * 3; ++i) {
                        if (plain[i] == overlay[i]) continue;
                        CHILD_CHECK(from_top >= h / 100 && from_top < h * 2 / 100 + 1);
                        ++changed;
                    }
                }
                CHILD_CHECK(changed > 100);
                return 0;
            });
        },
        120);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(ShowLoop, DebugKeysAndAQuitBeforeTheFirstFrame) {
    auto r = vxtest::run_child([] {
        SYS_SetTickSource(fake_ticks);
        demo_settings.nosound = 1;
        fake_now = 10000;
        SYS_TimerReset();
        fake_now = 12000;
        const struct {
            int32_t key, timer, adjust;
        } steps[] = {
            {KEY_DEBUG_FORWARD, 3000, 33000},   {KEY_DEBUG_BACK, 2000, 33000},
            {KEY_DEBUG_FORWARD_5, 7000, 33000}, {KEY_DEBUG_BACK_5, 2000, 33000},
            {KEY_DEBUG_ADJUST_UP, 2000, 33010}, {KEY_DEBUG_ADJUST_DOWN, 2000, 33000},
            {KEY_DEBUG_RESTART, 0, 33000},      {0, 0, 33000},
        };
        for (const auto& s : steps) {
            debug_keys(s.key);
            CHILD_CHECK(SYS_TimerGet() == s.timer);
            CHILD_CHECK(debug_adjust == s.adjust);
        }
        // The loop's test comes first: a quit during loading draws no frame.
        shell_input.quit = 1;
        frame_loop();
        CHILD_CHECK(fps_frames == 0 && demo_time == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(Show, TheWholeShowToItsEnd) {
    auto r = vxtest::run_child(
        []() -> int {
            setenv("ALSOFT_DRIVERS", "null", 1);
            SYS_SetTickSource(fast_ticks);
            start_show([] {
                demo_main();
                return 0;
            });
        },
        120);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::string log = r.file("debug.log");
    size_t at = 0;
    for (const char* line : {"[ife] load: loading.ife", "[ife] load: v_blur.ife", "[ife] load: greets.ife",
                             "[ife] load: v_blur.ife", "[ife] load: h_blur.ife"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
}

}  // namespace
