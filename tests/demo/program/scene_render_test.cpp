// The scenes of patterns 11 to 45 drawn for real under Xvfb with llvmpipe: the program's start
// and the registry's start-ups, a 16:9 demo window, the generated data pack mounted and the
// assets loaded as the main body loads them. Each case sets up frames as the frame loop does,
// reads the window back, checks what matters and saves the frame as a PNG beside the test
// program (scene_frames/) so that a person can look at it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/modules/modules.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"
#include "demo/modules/texcache.h"
#include "demo/modules/tl.h"
#include "demo/program/debugfont.h"
#include "demo/program/demo.h"
#include "demo/program/mesh.h"
#include "demo/program/scene_morph.h"
#include "demo/program/scene_trails.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "framework/core/file.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/WM.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

constexpr int32_t kWidth = 512, kHeight = 288;

// Meshes, textures and layer sets, as the main body loads them.
void load_assets() {
    struct Mesh {
        demo_mesh* mesh;
        const char* stem;
    } meshes[] = {
        {&small_vehicle_body, "0000_test"},
        {&small_vehicle_track, "0001_lanctalp"},
        {&small_vehicle_wheels[0], "0002_kerek_01"},
        {&small_vehicle_wheels[1], "0003_kerek_02"},
        {&small_vehicle_wheels[2], "0004_kerek_03"},
        {&small_vehicle_wheels[3], "0005_kerek_04"},
        {&robot_mesh, "0000_rover"},
        {&t1_mesh, "0000_t1"},
        {&large_vehicle_body, "xx00_crawler K-7"},
        {&large_vehicle_track, "xx01_lanctalp"},
        {&sky_mesh, "0000_GeoSphere01"},
    };
    for (const Mesh& m : meshes) mesh_load(*m.mesh, m.stem);
    for (int k = 0; k < 11; ++k) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "xx%02d_kerek_%02d", k + 2, k + 1);
        mesh_load(large_vehicle_wheels[k], stem);
    }
    txOptions(TX_ORDER, 1);
    tex_reset();

    uint8_t font[64 * 64] = {};
    for (int i = 0; i < 288; ++i)
        for (int j = 0; j < 8; ++j) font[i * 8 + j] = font_bit(i, j);
    glGenTextures(1, &font_tex);
    glBindTexture(GL_TEXTURE_2D, font_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, 1, 64, 64, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, font);

    glGenTextures(1, &blur_tex);
    glBindTexture(GL_TEXTURE_2D, blur_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, 512, 512, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    ife_buffer_textures[0] = static_cast<int32_t>(blur_tex);

    struct Layers {
        ife_interface* set;
        const char* file;
    } layers[] = {
        {&v_blur_layers, "v_blur.ife"},   {&h_blur_layers, "h_blur.ife"},
        {&flash_layers, "flash.ife"},     {&blackfade_layers, "blackfade.ife"},
        {&robotok_layers, "robotok.ife"}, {&credits_layers, "credits.ife"},
        {&greets_layers, "greets.ife"},
    };
    for (const Layers& l : layers) ife_load(*l.set, l.file, "");

    struct Texture {
        uint32_t* name;
        const char* file;
    } textures[] = {
        {&robot_tex_1, "rover01.tga"}, {&robot_tex_2, "rover02.tga"}, {&desert_tex, "desert-texture.tga"},
        {&t1_tex, "t1.tga"},           {&t1b_tex, "t1b.tga"},         {&sky_tex, "sky.tga"},
    };
    for (const Texture& t : textures) *t.name = static_cast<uint32_t>(tex_load(t.file, 3));

    // The tables from a generator of their own: the shared one stays untouched for the cases.
    std::mt19937 tables(7);
    for (int i = 0; i < RANDOM_TABLE_SIZE; ++i)
        for (float* table : {random_a, random_b, random_c})
            table[i] = static_cast<float>(((uint64_t(tables()) * 2000) >> 32) / 1000.0L - 1);
    t1_grid = static_cast<int32_t>(std::sqrt(static_cast<double>(t1_mesh.face_count)));
    glEnable(GL_NORMALIZE);
}

int (*scene_body)();

[[noreturn]] void run_scene_program(int (*body)()) {
    scene_body = body;
    static char a0[] = "prog";
    static char* argv[] = {a0, nullptr};
    program_start(1, argv, nullptr, [] {
        subsystems_init();
        SYS_FilePackOpen(SYS_PathGet(1, "vessix.dat"));
        wm_window_t* window = wmCreateWindow(0, 0, kWidth, kHeight);
        if (!window || wmShowWindow(window) != 0 || wmMakeCurrent(window) != 1) runtime_halt(90);
        glInitExt();
        demo_screen = {0, kWidth, kHeight, 0};
        load_assets();
        runtime_halt(scene_body());
    });
}

// The frame loop's head for a timer reading, with no flash.
void frame_head(int32_t t) {
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    demo_time = t;
    timeline_at(t, pattern, row);
    flash = 0;
    demo_screen.viewport_height = static_cast<int32_t>(round_even(kWidth / 16.0L * 9));
    glViewport(0, (kHeight - demo_screen.viewport_height) / 2, kWidth, demo_screen.viewport_height);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
}

struct Frame {
    std::vector<uint8_t> rgb;  // rows from the top
    const uint8_t* at(int x, int y) const { return &rgb[(y * kWidth + x) * 3]; }
    // Pixels whose channels pass the test, over a rectangle (rows from the top).
    template <class Test>
    int count(int x0, int y0, int x1, int y1, Test test) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += test(at(x, y)) ? 1 : 0;
        return n;
    }
    int lit(int x0, int y0, int x1, int y1) const {
        return count(x0, y0, x1, y1, [](const uint8_t* p) { return p[0] + p[1] + p[2] > 30; });
    }
};

// Reads the window back and saves it as scene_frames/<name>.png beside the test program.
Frame read_frame(const char* name) {
    Frame f;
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

// The draws the shared generator has made: its next two outputs found in the reference sequence
// of the same seed (taking two more draws); -1 when not within the limit.
int64_t draws_made(int64_t limit) {
    uint32_t next = random_next(), after = random_next();
    std::mt19937 reference(0);
    uint32_t previous = reference();
    for (int64_t n = 0; n <= limit; ++n) {
        uint32_t current = reference();
        if (previous == next && current == after) return n;
        previous = current;
    }
    return -1;
}

using SceneRender = vxtest::XvfbTest;

#define FRAME_CHECK(cond)                                          \
    do {                                                           \
        if (!(cond)) {                                             \
            std::printf("%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                              \
        }                                                          \
    } while (0)

// Patterns 11 to 13: the field stands on a blue-tinted floor; one draw a frame, for the layer
// time of the field's overlay.
TEST_F(SceneRender, MirrorField) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            const struct {
                int32_t t;
                const char* name;
            } frames[] = {{52275, "mirror_52275_row0"},
                          {52275 + 5 * 79, "mirror_52670_row5"},
                          {52275 + 9 * 79, "mirror_52986_row9"},
                          {62000, "mirror_62000_row59"}};
            for (const auto& f : frames) {
                frame_head(f.t);
                scene_mirror_field();
                FRAME_CHECK(scene_time == f.t - 52000);
                Frame frame = read_frame(f.name);
                FRAME_CHECK(frame.lit(0, 0, kWidth, kHeight) > kWidth * kHeight / 4);
                // The tinted floor over the mirrored field shows between the vehicles.
                int blue = frame.count(0, 0, kWidth, kHeight,
                                       [](const uint8_t* p) { return p[2] > p[0] + 20 && p[2] > p[1] + 20; });
                FRAME_CHECK(blue > 100);
                FRAME_CHECK(camera_jitter[0] == (f.t - 52000) / 80.0f);
            }
            FRAME_CHECK(draws_made(100) == 4);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Patterns 14 to 19: the wireframe flies in; the digit blocks take one draw a digit.
TEST_F(SceneRender, Morph) {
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
                frame_head(f.t);
                scene_morph();
                digits += (row + 1) * 33 + ((2 * row) % 64 + 1) * 25;
                Frame frame = read_frame(f.name);
                FRAME_CHECK(frame.lit(0, 0, kWidth, kHeight) > 1000);
            }
            FRAME_CHECK(draws_made(10000) == digits);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The digit blocks: row 40 gives 41 lines at column 10 and 17 at column 160, from grid line 12.
TEST_F(SceneRender, DigitColumns) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            frame_head(67575 + 40 * 79);
            glViewport(0, 0, kWidth, kHeight);
            glColor3f(1, 1, 1);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glDisable(GL_DEPTH_TEST);
            glBindTexture(GL_TEXTURE_2D, font_tex);
            glEnable(GL_TEXTURE_2D);
            draw_digit_columns(40, 33, 25);
            Frame frame = read_frame("digit_columns_row40");
            // Grid line n covers window rows 2.88 n .. 2.88 (n + 1); column c starts at 2.56 c.
            auto line_lit = [&](int line, int first_cell, int cells) {
                int y0 = static_cast<int>(std::ceil(2.88 * line)), y1 = static_cast<int>(2.88 * (line + 1));
                return frame.lit(static_cast<int>(2.56 * first_cell), y0,
                                 static_cast<int>(2.56 * (first_cell + cells)), y1) > 0;
            };
            for (int line = 12; line <= 52; ++line) FRAME_CHECK(line_lit(line, 10, 33));
            for (int line = 12; line <= 28; ++line) FRAME_CHECK(line_lit(line, 160, 25));
            for (int line : {10, 11, 53, 60, 90}) FRAME_CHECK(!line_lit(line, 10, 33));
            for (int line : {11, 29, 52}) FRAME_CHECK(!line_lit(line, 160, 25));
            FRAME_CHECK(frame.lit(0, 0, static_cast<int>(2.56 * 10) - 1, kHeight) == 0);
            FRAME_CHECK(frame.lit(static_cast<int>(2.56 * 43) + 1, 0, static_cast<int>(2.56 * 160) - 1,
                                  kHeight) == 0);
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

// Patterns 20 to 25: the silhouette is read back, its outline kept in the trail image, and the
// streaks drawn on every second frame, two draws each.
TEST_F(SceneRender, RobotTrails) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            int64_t draws = 0;
            // The row band passes the middle of the image from 98670 ms on.
            for (int i = 0; i < 8; ++i) {
                int32_t t = 98670 + 12 * i;
                frame_head(t);
                scene_robot_20();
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
                    FRAME_CHECK(read_frame("trails_20_first_dark").rgb ==
                                std::vector<uint8_t>(kWidth * kHeight * 3));
                }
                if (i == 7) {
                    Frame frame = read_frame("trails_20_bright");
                    FRAME_CHECK(frame.count(0, 0, kWidth, kHeight, [](const uint8_t* p) {
                        return p[0] > 40 && p[0] > 2 * p[1] && p[1] == p[2];
                    }) > 100);
                }
            }
            // The column band passes the middle from 103356 ms on.
            for (int i = 0; i < 6; ++i) {
                int32_t t = 103356 + 8 * i;
                frame_head(t);
                scene_robot_21();
                int b = trail_column_band(t);
                draws += 60 * lit_trail_pixels(b - 1, b + 1, 0, READBACK_HEIGHT - 1);
                if (i == 5) read_frame("trails_21");
            }
            for (int32_t t : {108375, 110000, 113478 + 102 * 100, 113478 + 102 * 101}) {
                frame_head(t);
                scene_credits();
                draws += 16 * lit_trail_pixels(0, READBACK_WIDTH - 1, 0, READBACK_HEIGHT - 1);
            }
            Frame credits = read_frame("trails_credits_123678");
            FRAME_CHECK(credits.lit(0, 0, kWidth, kHeight) > 1000);
            FRAME_CHECK(draws_made(draws + 10) == draws);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Patterns 26 to 35: three draws a frame for the camera's shake; the show closes on black.
TEST_F(SceneRender, Cubes) {
    auto r = vxtest::run_child([]() -> int {
        run_scene_program([] {
            const struct {
                int32_t t;
                const char* name;
                bool black;
            } frames[] = {{127501, "cubes_127501", false},
                          {140000, "cubes_140000", false},
                          {160000, "cubes_160000", false},
                          {170000, "cubes_170000", false},
                          {174999, "cubes_174999_black", true}};
            for (const auto& f : frames) {
                frame_head(f.t);
                scene_cubes();
                FRAME_CHECK(scene_time == f.t - 127500);
                Frame frame = read_frame(f.name);
                int lit = frame.lit(0, 0, kWidth, kHeight);
                FRAME_CHECK(f.black ? lit == 0 : lit > kWidth * kHeight / 2);
            }
            FRAME_CHECK(draws_made(100) == 15);
            return 0;
        });
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
