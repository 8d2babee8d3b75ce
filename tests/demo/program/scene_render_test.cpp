// The scenes of patterns 11 to 45 drawn for real under Xvfb with llvmpipe: the program's start
// with default settings and the main body's loading from the data pack beside the test program,
// then frames of the frame loop at chosen timer readings. Each case reads the window back,
// checks what matters and saves the frame as a PNG beside the test program (scene_frames/) so
// that a person can look at it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "demo/modules/gl.h"
#include "demo/modules/modules.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "demo/modules/tl.h"
#include "demo/program/demo.h"
#include "demo/program/loop.h"
#include "demo/program/scene_morph.h"
#include "demo/program/scene_trails.h"
#include "demo/program/scenehelpers.h"
#include "demo/program/startup.h"
#include "demo/program/timeline.h"
#include "framework/core/time.h"
#include "framework/graphics/TL.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

int32_t fake_now = 1000;
int32_t fake_ticks() { return fake_now; }

int (*scene_body)() = nullptr;

// The program's start with "default" settings, the main body's loading, then the body; the child
// ends with the body's result. The timer reads what draw_at sets.
[[noreturn]] void run_scene_program(int (*body)()) {
    scene_body = body;
    SYS_SetTickSource(fake_ticks);
    static char a0[] = "vessix", a1[] = "-default";
    static char* argv[] = {a0, a1, nullptr};
    program_start(2, argv, nullptr, modules_init, [] {
        demo_load();
        SYS_TimerReset();
        runtime_halt(scene_body());
    });
}

// One frame of the frame loop at timer reading t, up to the swap.
void draw_at(int32_t t) {
    fake_now = 1000 + t;
    frame_draw();
}

// What loading drew from the shared generator: ten noise images, then the three tables.
constexpr int64_t kLoadingDraws = 10 * 1024 * 1024 + 3 * RANDOM_TABLE_SIZE;

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows from the top
    const uint8_t* at(int x, int y) const { return &rgb[(y * width + x) * 3]; }
    int area() const { return width * height; }
    // Pixels whose channels pass the test, over a rectangle (rows from the top; the whole frame
    // by default).
    template <class Test>
    int count(Test test, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) const {
        if (x1 < 0) x1 = width;
        if (y1 < 0) y1 = height;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += test(at(x, y)) ? 1 : 0;
        return n;
    }
    int lit(int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) const {
        return count([](const uint8_t* p) { return p[0] + p[1] + p[2] > 30; }, x0, y0, x1, y1);
    }
};

// Reads the window back and saves it as scene_frames/<name>.png beside the test program.
Frame read_frame(const char* name) {
    Frame f;
    const int kWidth = demo_screen.width, kHeight = demo_screen.height;
    f.width = kWidth;
    f.height = kHeight;
    f.rgb.resize(kWidth * kHeight * 3);
    std::vector<uint8_t> bottom_up(f.rgb.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(&bottom_up[(kHeight - 1 - y) * kWidth * 3], kWidth * 3, &f.rgb[y * kWidth * 3]);
    mkdir("scene_frames", 0755);
    txBitmap* image = txCreateDummy(1, kWidth, kHeight);
    if (image) {
        std::copy(f.rgb.begin(), f.rgb.end(), txGetLevelData(image, 0));
        tl_save(image, short_string("scene_frames/") + name + ".png", TX_FORMAT_PNG);
        txFree(&image);
    }
    return f;
}

// The draws the shared generator has made since loading: its next two outputs found in the
// reference sequence of the same seed (taking two more draws); -1 when not within the limit.
int64_t draws_made(int64_t limit) {
    uint32_t next = random_next(), after = random_next();
    std::mt19937 reference(0);
    reference.discard(kLoadingDraws);
    uint32_t previous = reference();
    for (int64_t n = 0; n <= limit; ++n) {
        uint32_t current = reference();
        if (previous == next && current == after) return n;
        previous = current;
    }
    return -1;
}

using SceneFrames = vxtest::XvfbTest;

#define FRAME_CHECK(cond)                                          \
    do {                                                           \
        if (!(cond)) {                                             \
            std::printf("%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                              \
        }                                                          \
    } while (0)

// Pattern 10 fires a flash on every row of its first half. The flash layer lights the frame up
// when it fires and has nearly faded 60 ms later, so the orange line fans show between flashes:
// the frame's mean brightness then lies close to that of the same frame without a flash.
TEST_F(SceneFrames, FansBetweenFlashes) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            auto mean = [](const Frame& f) {
                double sum = 0;
                for (uint8_t v : f.rgb) sum += v;
                return sum / static_cast<double>(f.rgb.size());
            };
            const int32_t row_start = 47175 + 5 * 79;
            draw_at(row_start);
            FRAME_CHECK(flash == 1.0f);
            double fired = mean(read_frame("fans_47570_flash"));
            draw_at(row_start + 60);
            FRAME_CHECK(pattern == 10 && row == 5 && std::fabs(flash - 0.7744f) < 1e-4f);
            double between = mean(read_frame("fans_47630_between_flashes"));
            flash_start = demo_time - 1000;  // the same moment without a flash
            draw_at(row_start + 60);
            FRAME_CHECK(flash == 0.0f);
            double dark = mean(read_frame("fans_47630_no_flash"));
            std::printf("mean brightness: at the flash %.1f, 60 ms later %.1f, without flash %.1f\n", fired,
                        between, dark);
            FRAME_CHECK(fired - dark > 40 && between - dark < 30);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    size_t at = r.out.find("mean brightness");
    if (at != std::string::npos) std::printf("%s", r.out.substr(at, r.out.find('\n', at) + 1 - at).c_str());
}

// Patterns 11 to 13: the field stands on a blue-tinted floor that mirrors it; one draw a frame,
// for the time of the field's overlay layers.
TEST_F(SceneFrames, MirrorField) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            const struct {
                int32_t t;
                const char* name;
            } frames[] = {{52275, "mirror_52275_row0"},
                          {52275 + 5 * 79, "mirror_52670_row5"},
                          {52275 + 9 * 79, "mirror_52986_row9"},
                          {61842, "mirror_61842_row56"}};
            for (const auto& f : frames) {
                draw_at(f.t);
                FRAME_CHECK(scene_time == f.t - 52000);
                FRAME_CHECK(camera_jitter[0] == (f.t - 52000) / 80.0f);
                Frame frame = read_frame(f.name);
                FRAME_CHECK(frame.lit() > frame.area() / 4);
                // The tinted floor shows between the vehicles.
                FRAME_CHECK(
                    frame.count([](const uint8_t* p) { return p[2] > p[0] + 20 && p[2] > p[1] + 20; }) > 100);
            }
            FRAME_CHECK(draws_made(100) == 4);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Patterns 14 to 19: the wireframe lies flat at first and then stands in the middle of the
// picture; the digit blocks take one draw a digit.
TEST_F(SceneFrames, Morph) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            const struct {
                int32_t t;
                const char* name;
            } frames[] = {{67575, "morph_67575_flat"},
                          {75000, "morph_75000"},
                          {90000, "morph_90000"},
                          {97000, "morph_97000_formed"}};
            int64_t digits = 0;
            for (const auto& f : frames) {
                draw_at(f.t);
                digits += (row + 1) * 33 + ((2 * row) % 64 + 1) * 25;
                Frame frame = read_frame(f.name);
                auto blue = [](const uint8_t* p) { return p[2] > p[0] + 10; };
                // The upper two fifths and the lowest fifth of the centred 16:9 band.
                const int band = demo_screen.viewport_height, first = (frame.height - band) / 2;
                int top = frame.count(blue, 0, first, frame.width, first + band * 2 / 5);
                int bottom = frame.count(blue, 0, first + band * 4 / 5, frame.width, first + band);
                if (f.t == 67575) FRAME_CHECK(top == 0 && bottom > frame.width * band / 20);
                if (f.t == 97000) FRAME_CHECK(top > 1000);
            }
            FRAME_CHECK(draws_made(10000) == digits);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The digit blocks at row 40: 41 lines at column 10 and 17 at column 160, from grid line 12.
TEST_F(SceneFrames, DigitColumns) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            const int w = demo_screen.width, h = demo_screen.height;
            glViewport(0, 0, w, h);
            glClear(GL_COLOR_BUFFER_BIT);
            glColor3f(1, 1, 1);
            reset_matrices();
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
            glBindTexture(GL_TEXTURE_2D, font_tex);
            glEnable(GL_TEXTURE_2D);
            draw_digit_columns(40, 33, 25);
            Frame frame = read_frame("digit_columns_row40");
            // Grid cells are a 200th of the window wide and lines a 100th high.
            const double cell = w / 200.0, line_height = h / 100.0;
            auto lit = [&](int first_line, int last_line, int first_cell, int last_cell) {
                return frame.lit(static_cast<int>(std::ceil(cell * first_cell)),
                                 static_cast<int>(std::ceil(line_height * first_line)),
                                 static_cast<int>(cell * (last_cell + 1)),
                                 static_cast<int>(line_height * (last_line + 1)));
            };
            for (int line = 12; line <= 52; ++line) FRAME_CHECK(lit(line, line, 10, 42) > 0);
            for (int line = 12; line <= 28; ++line) FRAME_CHECK(lit(line, line, 160, 184) > 0);
            FRAME_CHECK(lit(0, 11, 0, 199) == 0);
            FRAME_CHECK(lit(53, 99, 0, 159) == 0);
            FRAME_CHECK(lit(29, 99, 160, 199) == 0);
            FRAME_CHECK(lit(0, 99, 0, 9) == 0 && lit(0, 99, 43, 159) == 0 && lit(0, 99, 185, 199) == 0);
            FRAME_CHECK(draws_made(5000) == 41 * 33 + 17 * 25);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

int lit_trail_pixels(int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += trail_buffer[(y * READBACK_WIDTH + x) * 3] != 0;
    return n;
}

bool red_streak(const uint8_t* p) { return p[0] > 40 && p[0] > 2 * p[1] && p[1] == p[2]; }

// Patterns 20 to 25: the silhouette is read back, its outline kept in the trail image, and the
// streaks drawn bright on every second frame, two draws each.
TEST_F(SceneFrames, RobotTrails) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            int64_t draws = 0;
            // The row band passes the middle of the image from 98670 ms on.
            for (int i = 0; i < 8; ++i) {
                int32_t t = 98670 + 12 * i;
                draw_at(t);
                int b = trail_row_band(t);
                draws += 60 * lit_trail_pixels(0, READBACK_WIDTH - 1, b - 1, b + 1);
                if (i == 0) {
                    // The silhouette and its outline: an edge around a dark inside.
                    int covered = 0, edges = 0, inside = 0;
                    for (int p = 0; p < READBACK_WIDTH * READBACK_HEIGHT; ++p) {
                        if (readback_buffer[p * 3] == 0) continue;
                        covered++;
                        (trail_buffer[p * 3] == 255 ? edges : inside)++;
                    }
                    FRAME_CHECK(covered > 500 && edges > 100 && inside > 100);
                    FRAME_CHECK(read_frame("trails_20_first_dark").lit() == 0);
                }
                if (i == 7) FRAME_CHECK(read_frame("trails_20_bright").count(red_streak) > 100);
            }
            // The column band passes the middle from 103356 ms on.
            for (int i = 0; i < 6; ++i) {
                int32_t t = 103356 + 8 * i;
                draw_at(t);
                int b = trail_column_band(t);
                draws += 60 * lit_trail_pixels(b - 1, b + 1, 0, READBACK_HEIGHT - 1);
                if (i == 5) FRAME_CHECK(read_frame("trails_21").count(red_streak) > 100);
            }
            // Pattern 22 without credits, then 24 with them, on rows without a flash.
            for (int32_t t : {108375 + 80, 110000, 120000, 121000}) {
                draw_at(t);
                draws += 16 * lit_trail_pixels(0, READBACK_WIDTH - 1, 0, READBACK_HEIGHT - 1);
            }
            Frame credits = read_frame("trails_credits_121000");
            FRAME_CHECK(credits.count(red_streak) > 1000);
            FRAME_CHECK(draws_made(draws + 10) == draws);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Patterns 26 to 35: three draws a frame for the camera's shake; the show closes on black.
TEST_F(SceneFrames, Cubes) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            const struct {
                int32_t t;
                const char* name;
                bool black;
            } frames[] = {{127501, "cubes_127501", false},
                          {140000, "cubes_140000", false},
                          {160000, "cubes_160000", false},
                          {167000, "cubes_167000", false},
                          {174999, "cubes_174999_black", true}};
            for (const auto& f : frames) {
                draw_at(f.t);
                FRAME_CHECK(scene_time == f.t - 127500);
                Frame frame = read_frame(f.name);
                FRAME_CHECK(f.black ? frame.lit() == 0 : frame.lit() > frame.area() / 2);
            }
            FRAME_CHECK(draws_made(100) == 15);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
