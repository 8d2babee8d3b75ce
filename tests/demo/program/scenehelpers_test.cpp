/*
 * Tests the scene helpers with a GL recorder that turns each GL call into a line of text, so the
 * light, matrix and quad helpers are checked by the exact calls they make. Error draining and
 * number reading run in child processes, because they print output or end the program.
 */
#include "demo/program/scenehelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/demo/program/gl_recorder.h"
#include "tests/support/child.h"

namespace {

TEST(SceneHelpers, LightZeroLevelsAndPosition) {
    // The recorder logs light calls by enum value: 0x4000 is GL_LIGHT0, and 0x1200 to 0x1203 are
    // ambient, diffuse, specular and position.
    vxtest::GLRecorder gl;
    light_levels_matte(0.25f, 0.5f);
    light_at(1, 2, 3, 0.1f, 0.9f);
    light_levels(0.3f, 0.7f);
    // light_levels_matte and light_at also set specular to black, light_at adds the position with
    // w = 1, and light_levels leaves specular untouched.
    EXPECT_EQ(gl.text(),
              "Light 0x4000 0x1200 0.25 0.25 0.25 1\nLight 0x4000 0x1201 0.5 0.5 0.5 1\n"
              "Light 0x4000 0x1202 0 0 0 1\n"
              "Light 0x4000 0x1200 0.1 0.1 0.1 1\nLight 0x4000 0x1201 0.9 0.9 0.9 1\n"
              "Light 0x4000 0x1202 0 0 0 1\nLight 0x4000 0x1203 1 2 3 1\n"
              "Light 0x4000 0x1200 0.3 0.3 0.3 1\nLight 0x4000 0x1201 0.7 0.7 0.7 1\n");
}

TEST(SceneHelpers, LookAtBuildsTheViewingMatrix) {
    vxtest::GLRecorder gl;
    // Looking down -z from (1, 2, 3) with up y: the identity rotation.
    look_at(1, 2, 3, 1, 2, -7, 0, 5, 0);
    // Looking along +x with up z, the up vector tilted: s = f x up' is not normalised.
    look_at(0, 0, 0, 4, 0, 0, 0, 1, 1);
    // In the second call f = (1, 0, 0) and up normalises to (0, 0.707, 0.707), so s = (0, -0.707,
    // 0.707) and u = s x f = (0, 0.707, 0.707). The matrix prints column by column, each column
    // holding s, u and -f for one axis, and the translate is minus the eye.
    EXPECT_EQ(gl.text(),
              "MultMatrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\nTranslate -1 -2 -3\n"
              "MultMatrix 0 0 -1 0 -0.707107 0.707107 0 0 0.707107 0.707107 0 0 0 0 0 1\nTranslate 0 0 0\n");
}

TEST(SceneHelpers, CentrePointsOnTheirBox) {
    _KVX_VECTOR two[] = {{0, 0, 0}, {2, 4, 6}};
    _KVX_VECTOR* p = two;
    centre_points(&p, 2);
    EXPECT_EQ(two[0].x, -1);
    EXPECT_EQ(two[0].y, -2);
    EXPECT_EQ(two[0].z, -3);
    EXPECT_EQ(two[1].z, 3);
    // The box centre is used, not the mean: z spans 2 to 10 with centre 6, so 10 becomes 4, where
    // the mean would have given 10 - 14/3.
    _KVX_VECTOR three[] = {{5, -1, 2}, {7, 3, 2}, {6, 1, 10}};
    p = three;
    centre_points(&p, 3);
    EXPECT_EQ(three[0].x, -1);
    EXPECT_EQ(three[1].y, 2);
    EXPECT_EQ(three[2].z, 4);
    _KVX_VECTOR one[] = {{9, 8, 7}};
    p = one;
    // A single point is its own box and moves to the origin.
    centre_points(&p, 1);
    EXPECT_EQ(one[0].x, 0);
    EXPECT_EQ(one[0].z, 0);
}

TEST(SceneHelpers, MatrixResetAndRotatedQuad) {
    vxtest::GLRecorder gl;
    reset_matrices();
    EXPECT_EQ(gl.text(),
              "MatrixMode texture\nLoadIdentity\nMatrixMode projection\nLoadIdentity\n"
              "MatrixMode modelview\nLoadIdentity\n");
    gl.lines().clear();
    // At angle 0 the corners lie 2 units above, right of, below and left of (10, 20), each paired
    // with the next texture corner.
    draw_rotated_quad(10, 20, 2, 0);
    EXPECT_EQ(gl.text(),
              "TexCoord 0 0\nVertex 10 22\nTexCoord 1 0\nVertex 12 20\nTexCoord 1 1\nVertex 10 18\n"
              "TexCoord 0 1\nVertex 8 20\n");
    gl.lines().clear();
    draw_rotated_quad(0, 0, 1, static_cast<float>(M_PI / 2));
    // A quarter turn moves the first corner to (1, 0); the tiny y comes from float rounding of pi
    // / 2, and the check pins that exact text.
    EXPECT_EQ(gl.lines()[1], "Vertex 1 -4.37114e-08");
}

TEST(SceneHelpers, ErrorDrainReportsEveryPendingError) {
    struct {
        std::vector<GLenum> pending;
        const char* out;
    } cases[] = {
        {{}, ""},
        {{GL_INVALID_OPERATION, GL_INVALID_ENUM}, "GL_ERROR:invalid operation\nGL_ERROR:invalid enumerant\n"},
    };
    for (const auto& c : cases) {
        // Each case runs in a child so that the lines printed for each error can be compared with
        // the child's output.
        auto r = vxtest::run_child([&] {
            vxtest::GLRecorder gl;
            gl.errors() = c.pending;
            // A stale value that the drain has to replace: the child returns 0 only if it ends at
            // 0 with the text "no error".
            last_gl_error = 99;
            gl_error_drain();
            return last_gl_error == 0 &&
                           std::string(last_gl_error_text) == "no error"
                       ? 0
                       : 1;
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(SceneHelpers, ReadsOneNumberPerLine) {
    auto r = vxtest::run_child([] {
        // Leading spaces, a trailing \r, an exponent and a plus sign are all read, as the expected
        // output shows.
        vxtest::write_file("numbers.txt", "1.5\n  -2.25e1 \r\n+3\n7\n");
        SYS_File_p file = SYS_FileOpen("numbers.txt", 0);
        if (!file) return 1;
        float values[4] = {};
        for (float& v : values) read_float_line(file, v);
        std::printf("%g %g %g %g\n", values[0], values[1], values[2], values[3]);
        SYS_FileClose(file);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "1.5 -22.5 3 7\n");
}

TEST(SceneHelpers, ALineThatIsNoNumberStopsTheProgram) {
    // Trailing text, an empty line and a comma as the decimal mark each end the child with code
    // 217 and an invalid-float message.
    for (const char* line : {"12abc\n", "\n", "1,5\n"}) {
        auto r = vxtest::run_child([&] {
            vxtest::write_file("numbers.txt", line);
            SYS_File_p file = SYS_FileOpen("numbers.txt", 0);
            float v = 42;
            read_float_line(file, v);
            return 0;
        });
        EXPECT_EQ(r.exit_code, 217) << line;
        EXPECT_NE(r.out.find("An unhandled exception occurred at $"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("is an invalid float"), std::string::npos) << r.out;
    }
}

TEST(SceneHelpers, TouchWordsKeepsTheBlock) {
    // After touch_words the block still holds its values, including the word past the first four.
    uint32_t block[5] = {1, 0xDEADBEEF, 3, 4, 5};
    touch_words(block, 16);
    EXPECT_EQ(block[1], 0xDEADBEEFu);
    EXPECT_EQ(block[4], 5u);
}

}  // namespace
