#include "demo/modules/ife.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/modules/shell.h"
#include "demo/modules/texcache.h"
#include "framework/core/exit.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using namespace demo_gl;
using Layers = vxtest::XvfbTest;

TEST(LayerMath, InterpolatesWithTheThreeCurves) {
    struct Case {
        uint8_t curve;
        float f, want;
    } cases[] = {
        {0, 0.5f, 50.0f}, {1, 0.5f, 70.710678f}, {2, 0.5f, 29.289322f}, {0, 0, 0},
        {1, 1, 100.0f},   {2, 1, 100.0f},        {9, 0.25f, 25.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ife_interpolate(c.curve, 0, 100, c.f), c.want, 1e-4) << int(c.curve);
    EXPECT_FLOAT_EQ(ife_interpolate(1, 10, 20, 0.5f), 10 + 10 * std::sin(M_PI / 4));
}

TEST(LayerMath, FieldsAreCutAtSingleSpaces) {
    short_string line = "100  5 2.5\tx abc 1e2 -7. .5 +3 end";
    const char* const fields[] = {"100", "", "5", "2.5\tx", "abc", "1e2", "-7.", ".5", "+3", "end", ""};
    for (int32_t n = 1; n <= 11; ++n) EXPECT_EQ(ife_get_field(line, n).view(), fields[n - 1]) << n;
    const long double numbers[] = {100, 0, 5, 0, 0, 100, -7, 0.5, 3, 0, 0};
    for (int32_t n = 1; n <= 11; ++n) EXPECT_EQ(ife_get_field_float(line, n), numbers[n - 1]) << n;
    EXPECT_EQ(ife_get_field(" a", 1).view(), "");
    EXPECT_EQ(ife_get_field_float("1e 2", 1), 0);
}

// Counts, texts, blend, keys with rounding and empty fields; comments skipped, not logged;
// every other line logged as read.
TEST_F(Layers, LoadsTheFileLineByLine) {
    auto r = in_window(16, 16, [] {
        vxtest::write_file("set.ife",
                           "# a set\n+0000000000002\n7\nwhite.tga\n  second  \nthird\n2\n258\n"
                           "10.5  5 2.5 1 2 3 4 5 6 7 99\n#note\n 11.5 x 1e1\n"
                           "BUF3.JPG\n\n\n1\n-1\n-3 1 2 3 4 5 6 7 8 9 10\n");
        ife_buffer_textures[3] = 77;
        unlink("debug.log");
        ife_interface set{};
        ife_load(set, "set.ife", "");
        CHILD_CHECK(set.count == 2 && set.spare == 7);
        const ife_layer& a = set.layers[0];
        CHILD_CHECK(a.texture == "white.tga" && a.text2 == "second" && a.text3 == "third");
        CHILD_CHECK(a.texid == 0 && a.keycount == 2 && a.blend == 2);
        const ife_keys& k = a.keys[0];
        CHILD_CHECK(k.time == 10 && k.x == 0 && k.y == 5 && k.curve == 2 && k.angle == 1 && k.width == 2);
        CHILD_CHECK(k.height == 3 && k.red == 4 && k.green == 5 && k.blue == 6 && k.alpha == 7);
        const ife_keys& k2 = a.keys[1];
        CHILD_CHECK(k2.time == 12 && k2.x == 0 && k2.y == 10 && k2.alpha == 0);
        const ife_layer& b = set.layers[1];
        CHILD_CHECK(b.texid == 77 && b.text2.empty() && b.blend == 255 && b.keys[0].time == -3);
        std::string log = vxtest::read_file("debug.log");
        // A loose file's lines come without their line ends.
        std::string want =
            "[ife] load: set.ife\n+00000000000027white.tga  second  third225810.5  5 2.5 1 2 3 4 5 6 7 99"
            " 11.5 x 1e1BUF3.JPG1-1-3 1 2 3 4 5 6 7 8 9 10";
        if (log != want) std::printf("%s", log.c_str());
        CHILD_CHECK(log == want);
        ife_free(set);
        CHILD_CHECK(set.layers == nullptr && set.count == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// From the data pack, lines keep their line ends in the log (CR LF stripped from the values),
// and a pack entry that ends early is a read error as a loose file is.
TEST_F(Layers, ReadsFromThePack) {
    struct Case {
        const char* text;
        int exit_code;
        const char* out;
    } cases[] = {
        {"1\r\n0\r\n#c\r\nwhite.tga\r\n\r\n\r\n1\r\n2\r\n5 1 2 0 0 3 4 0 0 0 255", 0, ""},
        {"1\n0\nwhite.tga\n\n\n2\n2\n5 1 2 0 0 3 4 0 0 0 255\n", 100, "Runtime error 100 at $"},
    };
    for (const Case& c : cases) {
        auto r = in_window(16, 16, [&] {
            std::string text = c.text;
            SYS_PackItem_t item{"p.ife", text.data(), static_cast<int32_t>(text.size())};
            CHILD_CHECK(SYS_PackWrite("data.dat", &item, 1) == 0 && SYS_FilePackOpen("data.dat") == 0);
            unlink("debug.log");
            ife_interface set{};
            ife_load(set, "p.ife", "");
            const ife_keys& k = set.layers[0].keys[0];
            CHILD_CHECK(set.layers[0].blend == 2 && k.time == 5 && k.x == 1 && k.height == 4 &&
                        k.alpha == 255);
            std::string log = vxtest::read_file("debug.log");
            std::string want =
                "[ife] load: p.ife\n1\r\n0\r\nwhite.tga\r\n\r\n\r\n1\r\n2\r\n5 1 2 0 0 3 4 0 0 0 255";
            if (log != want) std::printf("%s", log.c_str());
            CHILD_CHECK(log == want);
            return 0;
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << r.out;
    }
}

// Bad counts, a short file and a missing file end the program, each its own way.
TEST_F(Layers, BadInputEndsTheProgram) {
    struct Case {
        const char* what;
        const char* text;  // null: no file
        bool callback;
        int exit_code;
        const char* out;  // start of the output
    } cases[] = {
        {"count", "abc\n0\n", false, 217, "An unhandled exception occurred at $"},
        {"empty key count", "1\n0\nwhite.tga\n\n\n\n0\n", false, 217, "An unhandled exception occurred at $"},
        {"short file", "1\n0\nwhite.tga\n\n\n2\n0\n1 2 3\n", false, 100, "Runtime error 100 at $"},
        {"missing", nullptr, false, 0, "Unable to open set.ife\n"},
        {"key count beyond memory", "1\n0\nwhite.tga\n\n\n2000000000\n0\n", false, 0,
         "Out of memory: Animation keys for interface.\n"},
        {"largest layer count", "2147483647\n0\n", false, 0, "Out of memory: Interface layers.\n"},
        {"largest key count", "1\n0\nwhite.tga\n\n\n2147483647\n0\n", false, 0,
         "Out of memory: Animation keys for interface.\n"},
        {"missing, callback", nullptr, true, 1, ""},
    };
    for (const Case& c : cases) {
        auto r = in_window(16, 16, [&] {
            if (c.callback) shell_unit_init();
            if (c.text) vxtest::write_file("set.ife", c.text);
            ife_interface set{};
            ife_load(set, "set.ife", "");
            return 3;
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << c.what << ": " << r.out;
    }
    // The report quotes the line as cut to 255 characters and keeps its ending whatever the length.
    const std::string long_line = std::string(240, '7') + "x" + std::string(200, '8');
    const struct {
        std::string line, quoted;
    } reports[] = {
        {"2147483648", "2147483648"},
        {long_line, long_line.substr(0, 255)},
    };
    for (const auto& c : reports) {
        auto r = in_window(16, 16, [&] {
            vxtest::write_file("set.ife", "1\n" + c.line + "\n");
            ife_interface set{};
            ife_load(set, "set.ife", "");
            return 3;
        });
        EXPECT_EQ(r.exit_code, 217);
        EXPECT_NE(r.out.find("\nEConvertError: \"" + c.quoted + "\" is an invalid integer\n"),
                  std::string::npos)
            << r.out;
    }
}

ife_interface bounded_set;

// On the way out: whether the layer array and the first layer's keys were allocated.
void report_blocks() {
    std::printf("\nlayers %d keys %d\n", bounded_set.layers != nullptr,
                bounded_set.layers != nullptr && bounded_set.layers[0].keys != nullptr);
}

// Every count of the file (layers, each layer's keys) is held to the lines left after it, one
// byte a line at least and five lines a layer: beyond them the load stops with the read error
// before the records are allocated; up to them it loads. From a loose file and from the pack.
TEST_F(Layers, CountsAreBoundByTheRestOfTheFile) {
    struct Case {
        const char* what;
        const char* text;
        int exit_code;
        const char* blocks;  // what was allocated by the end
    } cases[] = {
        {"layer count of 2 GB", "2700000\n0\nwhite.tga\n\n\n1\n0\n1 2\n", 100, "layers 0 keys 0"},
        {"3 layers in 15 bytes: read to the end", "3\n0\nwhite.tga\n\n\n0\n0", 100, "layers 1 keys 0"},
        {"4 layers in 15 bytes", "4\n0\nwhite.tga\n\n\n0\n0", 100, "layers 0 keys 0"},
        {"key count of 1.9 GB", "1\n0\nwhite.tga\n\n\n40000000\n0\n1 2\n", 100, "layers 1 keys 0"},
        {"key count one past the lines left", "1\n0\nwhite.tga\n\n\n4\n0\n\n\n\n", 100, "layers 1 keys 0"},
        {"key count of a later layer", "2\n0\nwhite.tga\n\n\n1\n0\n\nwhite.tga\n\n\n9999999\n0\n", 100,
         "layers 1 keys 1"},
        {"key count of one-byte lines", "1\n0\nwhite.tga\n\n\n3\n0\n\n\n\n", 3, "layers 1 keys 1"},
        {"layers that fit", "2\n0\nwhite.tga\n\n\n0\n0\nwhite.tga\n\n\n1\n0\n5", 3, "layers 1 keys 0"},
    };
    for (bool pack : {false, true}) {
        for (const Case& c : cases) {
            auto r = in_window(16, 16, [&] {
                std::string text = c.text;
                if (pack) {
                    SYS_PackItem_t item{"set.ife", text.data(), static_cast<int32_t>(text.size())};
                    CHILD_CHECK(SYS_PackWrite("data.dat", &item, 1) == 0 &&
                                SYS_FilePackOpen("data.dat") == 0);
                } else {
                    vxtest::write_file("set.ife", text);
                }
                sys_exit_add_hook(report_blocks);
                ife_load(bounded_set, "set.ife", "");
                report_blocks();
                return 3;
            });
            std::string where = std::string(c.what) + (pack ? " (pack)" : "");
            EXPECT_EQ(r.exit_code, c.exit_code) << where << ": " << r.out;
            if (c.exit_code == 100) {
                EXPECT_EQ(r.out.substr(0, 18), "Runtime error 100 ") << where;
            }
            EXPECT_NE(r.out.find(std::string("\n") + c.blocks + "\n"), std::string::npos)
                << where << ": " << r.out;
        }
    }
}

// A key field beyond single precision stops the load with the runtime's error 207, whichever
// field it is (time, x, curve, angle, width, alpha); the largest single values load.
TEST_F(Layers, KeyFieldsBeyondSinglePrecisionAreOneError) {
    const struct {
        int field;  // 0: none
        const char* value;
    } cases[] = {{1, "1e39"}, {2, "1e39"}, {4, "1e39"}, {5, "-4e38"}, {6, "1e39"}, {11, "-1e39"}, {0, ""}};
    for (const auto& c : cases) {
        std::string fields[11] = {"0",   "3.4e38", "-3.4e38", "0", "3.4e38", "1280",
                                  "720", "1",      "2",       "3", "3.4e38"};
        if (c.field) fields[c.field - 1] = c.value;
        std::string line;
        for (const std::string& f : fields) line += (line.empty() ? "" : " ") + f;
        auto r = in_window(16, 16, [&] {
            vxtest::write_file("set.ife", "1\n0\nwhite.tga\n\n\n1\n2\n" + line + "\n");
            ife_interface set{};
            ife_load(set, "set.ife", "");
            return set.layers[0].keys[0].alpha == 3.4e38f ? 3 : 4;
        });
        EXPECT_EQ(r.exit_code, c.field ? 207 : 3) << c.field << " " << r.out;
        if (c.field) {
            EXPECT_EQ(r.out.substr(0, 18), "Runtime error 207 ") << c.field;
        }
    }
}

// A key line for a full-viewport layer of the colour at the time.
std::string key(int time, int curve, int red, int green = 0, int blue = 0, int alpha = 255) {
    return std::to_string(time) + " 640 360 " + std::to_string(curve) + " 0 1280 720 " + std::to_string(red) +
           " " + std::to_string(green) + " " + std::to_string(blue) + " " + std::to_string(alpha) + "\n";
}

// Drawing picks the keys around the time and blends with the curve of the earlier key; a
// single key holds at every time, a layer without keys is not drawn, blend 9 keeps the state.
TEST_F(Layers, DrawsTheKeysAroundTheTime) {
    auto r = in_window(128, 72, [] {
        std::string ramp =
            "1\n0\nwhite.tga\n\n\n3\n0\n" + key(0, 0, 0) + key(1000, 1, 200) + key(2000, 2, 100);
        vxtest::write_file("ramp.ife", ramp);
        vxtest::write_file("single.ife", "1\n0\nwhite.tga\n\n\n1\n2\n" + key(500, 0, 0, 0, 0, 255));
        vxtest::write_file("none.ife",
                           "2\n0\nwhite.tga\n\n\n0\n1\nwhite.tga\n\n\n1\n9\n" + key(0, 0, 0, 255, 0, 255));
        ife_interface ramp_set{}, single{}, none{};
        ife_load(ramp_set, "ramp.ife", "");
        ife_load(single, "single.ife", "");
        ife_load(none, "none.ife", "");
        struct Case {
            float t;
            int red;
        } cases[] = {{-100, 0}, {0, 0}, {500, 100}, {1000, 200}, {1500, 129}, {2000, 100}, {9000, 100}};
        for (const Case& c : cases) {
            glClearColor(1, 1, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ife_draw(ramp_set, c.t);
            std::array<int, 4> p = pixel_at(64, 36);
            if (std::abs(p[0] - c.red) > 1 || p[1] != 0) std::printf("%g: %d %d\n", c.t, p[0], p[1]);
            CHILD_CHECK(std::abs(p[0] - c.red) <= 1 && p[1] == 0);
        }
        // Untextured black over the whole viewport, at any time.
        for (float t : {0.0f, 500.0f, 1e6f}) {
            glClearColor(1, 1, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ife_draw(single, t);
            CHILD_CHECK(pixel_at(0, 0) == (std::array<int, 4>{0, 0, 0, 255}));
            CHILD_CHECK(pixel_at(127, 71) == (std::array<int, 4>{0, 0, 0, 255}));
        }
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        CHILD_CHECK(mode == GL_MODELVIEW && !glIsEnabled(GL_DEPTH_TEST) && glIsEnabled(GL_BLEND));
        // Blend 9 keeps the additive blending the caller set: green adds to a red picture.
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        ife_draw(none, 0);
        CHILD_CHECK(pixel_at(64, 36) == (std::array<int, 4>{255, 255, 0, 255}));
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Loaded textures are drawn with their first row at the top; the buffer texture "BUF0.JPG",
// copied from the screen, with its first row at the bottom. Both share the cache's textures.
TEST_F(Layers, TexturesAreDrawnTheRightWayUp) {
    auto r = in_window(128, 72, [] {
        txOptions(TX_ORDER, 1);
        CHILD_CHECK(
            write_image("tex/two.tga", 1, 2, 24, {255, 0, 0, 0, 255, 0}) ||
            (mkdir("tex", 0755) == 0 && write_image("tex/two.tga", 1, 2, 24, {255, 0, 0, 0, 255, 0})));
        std::string layer = "1\n0\n" + std::string("two.tga\n\n\n1\n0\n") + key(0, 0, 255, 255, 255);
        vxtest::write_file("file.ife", layer);
        vxtest::write_file("buf.ife", "1\n0\nBUF0.JPG\n\n\n1\n0\n" + key(0, 0, 255, 255, 255));
        ife_interface file_set{}, again{}, buf_set{};
        ife_load(file_set, "file.ife", "tex");
        ife_load(again, "file.ife", "tex");
        CHILD_CHECK(file_set.layers[0].texid == again.layers[0].texid &&
                    tex_table()[0].name == "tex/two.tga");
        CHILD_CHECK(tex_table()[0].refs == 2 && tex_table()[0].filter == 1);
        GLint wrap = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        CHILD_CHECK(wrap == GL_CLAMP);
        ife_buffer_textures[0] = file_set.layers[0].texid;
        ife_load(buf_set, "buf.ife", "");
        CHILD_CHECK(buf_set.layers[0].texid == ife_buffer_textures[0]);

        // Rows sampled at their centres (a quarter from the top and from the bottom).
        auto red_above_green = [] {
            std::array<int, 4> top = pixel_at(64, 54), bottom = pixel_at(64, 18);
            if (top[0] > 240 && top[1] < 15 && bottom[1] > 240 && bottom[0] < 15) return 1;
            if (bottom[0] > 240 && bottom[1] < 15 && top[1] > 240 && top[0] < 15) return -1;
            return 0;
        };
        ife_draw(file_set, 0);
        CHILD_CHECK(red_above_green() == 1);
        ife_draw(buf_set, 0);
        CHILD_CHECK(red_above_green() == -1);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
