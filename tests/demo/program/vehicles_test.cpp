#include "demo/program/vehicles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demo/program/demo.h"
#include "demo/program/mesh.h"
#include "tests/demo/program/gl_context.h"
#include "tests/demo/program/gl_recorder.h"
#include "tests/demo/program/mesh_files.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

// The main body's assets, for a test program that is built without the main body.
__attribute__((weak)) demo_mesh small_vehicle_body, small_vehicle_track, small_vehicle_wheels[4];
// Being weak, these give way to strong definitions when the main body is linked in; otherwise
// these zero-initialized objects are used.
__attribute__((weak)) demo_mesh large_vehicle_body, large_vehicle_track, large_vehicle_wheels[11];
__attribute__((weak)) uint32_t robot_tex_1, robot_tex_2, t1_tex, t1b_tex;

namespace {

// Stand-in meshes: each part's element buffer names it in the recorded calls (body 1, track 2,
// wheels 10 up) and its face count is 1.
void name_parts() {
    demo_mesh* small[] = {&small_vehicle_body, &small_vehicle_track};
    demo_mesh* large[] = {&large_vehicle_body, &large_vehicle_track};
    // Body and track get element buffers 1 and 2 in both vehicles, so "Draw 1" marks a body and
    // "Draw 2" a track in either expected sequence.
    for (int k = 0; k < 2; ++k) {
        *small[k] = demo_mesh{.face_count = 1, .face_vbo = GLuint(k + 1)};
        *large[k] = demo_mesh{.face_count = 1, .face_vbo = GLuint(k + 1)};
    }
    for (int k = 0; k < 4; ++k) small_vehicle_wheels[k] = {.face_count = 1, .face_vbo = GLuint(10 + k)};
    for (int k = 0; k < 11; ++k) large_vehicle_wheels[k] = {.face_count = 1, .face_vbo = GLuint(10 + k)};
    // Distinct numbers (101/102 for the small vehicle, 201/202 for the large) show in the
    // BindTexture lines which vehicle's body or track texture is bound.
    robot_tex_1 = 101, robot_tex_2 = 102, t1_tex = 201, t1b_tex = 202;
}

// The recorded calls without the array switches of each mesh draw: one "Draw n" per mesh.
std::string calls() {
    std::string s;
    for (const std::string& line : vxtest::GLRecorder::lines()) {
        if (line.starts_with("EnableArray") || line.starts_with("DisableArray") ||
            line.starts_with("DrawElements"))
            continue;
        // "BindElements" is 12 characters long, so "BindElements 2" becomes "Draw 2".
        s += line.starts_with("BindElements") ? "Draw" + line.substr(12) : line;
        s += "\n";
    }
    return s;
}

// Each wheel turns by the angle about −y at its pivot inside its own push and pop, so the next
// wheel starts again from the body's matrix.
std::string wheel(const char* pivot, float angle, int mesh) {
    char text[160];
    std::snprintf(text, sizeof text, "Push\nTranslate %s\nRotate %g 0 -1 0\nDraw %d\nPop\n", pivot, angle,
                  mesh);
    return text;
}

const char* const kRepeat = "TexParameter 0x2802 0x2901\nTexParameter 0x2803 0x2901\n";

TEST(Vehicles, SmallVehicleTurnsItsWheelsAndRunsItsTrack) {
    name_parts();
    const char* pivots[] = {"26.5324 0 11.2471", "13.6946 0 29.2803", "2.5201 0 19.2098", "-5.9026 0 8.0548"};
    for (float angle : {0.0f, 1000.0f, 90.0f}) {
        vxtest::GLRecorder gl;
        draw_small_vehicle(angle);
        std::string want = "BindTexture 101\nMatrixMode modelview\nDraw 1\n";
        for (int k = 0; k < 4; ++k) want += wheel(pivots[k], angle, 10 + k);
        char shift[64];
        // Adding 0.0f turns −0.0 into +0.0, which %g would otherwise print as "-0" at angle 0. At
        // angle 1000 the shift is −1, at 90 it is −0.09.
        std::snprintf(shift, sizeof shift, "Translate %g 0 0\n", -angle / 1000 + 0.0f);
        want += std::string("MatrixMode texture\nBindTexture 102\n") + kRepeat + "Push\n" + shift +
                "Draw 2\nPop\nMatrixMode modelview\n";
        EXPECT_EQ(calls(), want) << angle;
    }
}

TEST(Vehicles, LargeVehicleRunsItsTrackTheOtherWay) {
    name_parts();
    const char* pivots[] = {
        "-109.135 0.1589 -63.2018", "-83.8524 0.159 -87.9962",  "-55.473 0.159 -87.9961",
        "-41.7915 0.1589 -61.1807", "-27.3656 0.159 -87.9961",  "0.7419 0.1589 -87.9961",
        "26.5502 0.1589 -63.2018",  "47.8546 -0.2685 -90.4557", "70.5304 -0.2685 -90.4557",
        "93.2621 -0.2685 -90.4557", "70.5304 -0.2686 -63.4557"};
    vxtest::GLRecorder gl;
    draw_large_vehicle(1000);
    // The large vehicle wraps everything in one push and pop and moves its body 103 along z. At
    // angle 1000 its track shifts by +1, the opposite sign of the small vehicle's −1.
    std::string want = "BindTexture 201\nPush\nMatrixMode modelview\nTranslate 0 0 103\nDraw 1\n";
    for (int k = 0; k < 11; ++k) want += wheel(pivots[k], 1000, 10 + k);
    want += std::string("Translate -10.3014 0.1589 -74.6346\nMatrixMode texture\nBindTexture 202\n") +
            kRepeat + "Push\nTranslate 1 0 0\nDraw 2\nPop\nMatrixMode modelview\nPop\n";
    EXPECT_EQ(calls(), want);
}

TEST(Vehicles, CubeHasSixFacesWithTheirNormals) {
    vxtest::GLRecorder gl;
    draw_cube();
    const auto& lines = gl.lines();
    // Begin, then one Normal and four Vertex lines per face, then End: 2 + 6 × 5 = 32 lines.
    ASSERT_EQ(lines.size(), 2u + 6 * 5);
    EXPECT_EQ(lines.front(), "Begin 7");
    EXPECT_EQ(lines.back(), "End");
    const char* normals[] = {"0 0 1", "0 0 -1", "0 1 0", "0 -1 0", "1 0 0", "-1 0 0"};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(lines[1 + 5 * f], std::string("Normal ") + normals[f]);
        // Every corner lies on the face the normal points to.
        int axis = f / 2, sign = f % 2 ? -1 : 1;
        for (int c = 0; c < 4; ++c) {
            float v[3];
            ASSERT_EQ(std::sscanf(lines[2 + 5 * f + c].c_str(), "Vertex %f %f %f", &v[0], &v[1], &v[2]), 3);
            EXPECT_EQ(v[axis == 0 ? 2 : axis == 1 ? 1 : 0], sign) << lines[2 + 5 * f + c];
        }
    }
    EXPECT_EQ(lines[2], "Vertex 1 1 1");
    EXPECT_EQ(lines[30], "Vertex -1 1 -1");
}

using VehiclesGL = vxtest::XvfbTest;

bool same_matrix(GLenum which, const GLfloat* want) {
    GLfloat m[16];
    glGetFloatv(which, m);
    // memcmp demands bit-for-bit equal matrices, so undoing transforms with inverse calls instead
    // of popping would fail on rounding.
    return std::memcmp(m, want, sizeof m) == 0;
}

// On a real context: both drawers leave the modelview matrix current and as it was, the
// texture matrix and both stacks as they were, the track texture bound and no error.
TEST_F(VehiclesGL, DrawersLeaveTheMatricesAsTheyFoundThem) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(vxtest::open_gl_window(32, 32));
        vxtest::square().write("sq");
        demo_mesh* parts[] = {&small_vehicle_body, &small_vehicle_track, &large_vehicle_body,
                              &large_vehicle_track};
        // Each part is the one square mesh and each wheel a copy of its vehicle's body, so the
        // buffers are real while the geometry does not matter.
        for (demo_mesh* part : parts) mesh_load(*part, "sq");
        for (demo_mesh& wheel : small_vehicle_wheels) wheel = small_vehicle_body;
        for (demo_mesh& wheel : large_vehicle_wheels) wheel = large_vehicle_body;
        GLuint textures[4];
        glGenTextures(4, textures);
        robot_tex_1 = textures[0], robot_tex_2 = textures[1], t1_tex = textures[2], t1b_tex = textures[3];
        glEnable(GL_TEXTURE_2D);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // A non-identity modelview matrix makes a lost or doubled transform show up in the
        // comparison.
        glTranslatef(3, -2, 7);
        glRotatef(30, 1, 1, 0);
        GLfloat before[16], texture_before[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, before);
        glGetFloatv(GL_TEXTURE_MATRIX, texture_before);
        struct {
            void (*draw)(float);
            GLuint track;
        } drawers[] = {{draw_small_vehicle, robot_tex_2}, {draw_large_vehicle, t1b_tex}};
        for (const auto& d : drawers) {
            d.draw(1000);
            GLint mode = 0, depth = 0, texture_depth = 0, bound = 0;
            glGetIntegerv(GL_MATRIX_MODE, &mode);
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
            glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &texture_depth);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            // A depth of 1 on both stacks means every push in the drawer was matched by a pop.
            CHILD_CHECK(mode == GL_MODELVIEW && depth == 1 && texture_depth == 1);
            CHILD_CHECK(same_matrix(GL_MODELVIEW_MATRIX, before) &&
                        same_matrix(GL_TEXTURE_MATRIX, texture_before));
            // The expected binding is the track texture, the last texture each drawer binds in the
            // recorded sequences.
            CHILD_CHECK(bound == static_cast<GLint>(d.track));
            GLint wrap = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
            CHILD_CHECK(wrap == GL_REPEAT);
            CHILD_CHECK(glGetError() == GL_NO_ERROR);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
