/*
 * Builds shader programs from files with load_shader_program inside a window from in_window, one
 * run per case. It checks the handles, the lines the routine writes to debug.log and, for the good
 * pair, the colour it draws.
 */
#include "demo/modules/shader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/demo/modules/gl_window.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using namespace demo_gl;
using Shaders = vxtest::XvfbTest;

const char* const kVertex = "void main() { gl_Position = gl_Vertex; }\n";
const char* const kFragment = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";

// A good pair builds a program that draws; a bad source, or one too long for its buffer, gives
// the failure lines and the routine still runs to its end.
TEST_F(Shaders, BuildsAProgramAndLogsEachFailedStep) {
    struct Case {
        const char* what;
        std::string vertex, fragment;
        const char* log;
    } cases[] = {
        {"good", kVertex, kFragment, ""},
        {"bad fragment", kVertex, "void main() { nonsense; }\n",
         " - unable to compile pixel shader.\n - unable to link shader program.\n"},
        {"vertex too long", std::string(65536, ' ') + kVertex, kFragment,
         " - unable to read v.vert.\n - unable to compile vertex shader.\n - unable to link shader "
         "program.\n"},
    };
    for (const Case& c : cases) {
        auto r = in_window(16, 16, [&] {
            vxtest::write_file("v.vert", c.vertex);
            vxtest::write_file("f.frag", c.fragment);
            // Removed so that the log read afterwards holds only this call's lines.
            unlink("debug.log");
            GLhandleARB vertex = 0, fragment = 0, program = 0;
            load_shader_program(vertex, fragment, program, "v.vert", "f.frag");
            // Handles are nonzero even when a step failed.
            CHILD_CHECK(vertex && fragment && program);
            std::string log = vxtest::read_file("debug.log");
            std::string want = std::string(" - loading v.vert and f.frag shader.\n") + c.log;
            // The log goes to standard output so that the failure message shows it.
            if (log != want) std::printf("%s", log.c_str());
            CHILD_CHECK(log == want);
            if (*c.log) return 0;
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glUseProgramObjectARB(program);
            glBegin(GL_QUADS);
            glVertex2f(-1, -1);
            glVertex2f(1, -1);
            glVertex2f(1, 1);
            glVertex2f(-1, 1);
            glEnd();
            // The quad spans the whole clip space, so the centre pixel of the 16 by 16 window is
            // the fragment shader's green.
            CHILD_CHECK(pixel_at(8, 8) == (std::array<int, 4>{0, 255, 0, 255}));
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.out;
    }
}

}  // namespace
