#include "engine/kvx_render.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo/modules/gl.h"
#include "demo/modules/modules.h"
#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"
#include "engine/kvx_file.h"
#include "framework/graphics/WM.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using engine_test::start_program;

TEST(RendererGlobals, ModuleStartUpsSetTheDefaults) {
    auto r = vxtest::run_child([]() -> int {
        start_program([] {
            bool ok = kvx_draw_fraction == -1 && kvx_scale[2] == 1 && kvx_uniform_scale == 1 &&
                      kvx_anisotropy == 1 && kvx_flare_point_size == 5 && kvx_glow_size == 8 &&
                      kvx_color[1] == 1 && kvx_framebuffer_textures[0] == 0 && kvx_glow_texture == 0 &&
                      kvx_element_size[8] == 256 && kvx_format_version.major == 1 &&
                      kvx_format_version.minor == 2;
            kvx_set_translation(1, 2, 3);
            kvx_set_color(0.5f, 0.25f, 0);
            ok = ok && kvx_translation.z == 3 && kvx_color[0] == 0.5f && kvx_color[2] == 0;
            runtime_halt(ok ? 0 : 1);
        });
    });
    EXPECT_EQ(r.exit_code, 0);
}

using WorkTextures = vxtest::XvfbTest;

GLint level_size(GLuint texture, GLenum what) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
}

// In a window of 800 x 600: the textures start black, a grab copies the screen, a depth grab
// turns a texture into a 512 x 512 depth texture and a colour grab turns it back; the clear
// leaves its colour at (0, 0, 0, 0).
TEST_F(WorkTextures, CreateGrabAndClear) {
    auto r = vxtest::run_child([]() -> int {
        start_program([] {
            subsystems_init();
            wm_window_t* window = wmCreateWindow(0, 0, 800, 600);
            if (!window || wmShowWindow(window) != 0) runtime_halt(10);
            glInitExt();
            kvx_framebuffer_texture_create();
            kvx_glow_texture_create();
            std::vector<uint8_t> pixels(800 * 600 * 4, 0xFF);
            glBindTexture(GL_TEXTURE_2D, kvx_framebuffer_textures[7]);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            std::printf("blank %d %d %d\n", pixels[0], pixels[3], pixels[pixels.size() - 1]);
            std::printf("sizes %d %d %d\n", level_size(kvx_framebuffer_textures[0], GL_TEXTURE_WIDTH),
                        level_size(kvx_framebuffer_textures[0], GL_TEXTURE_HEIGHT),
                        level_size(kvx_glow_texture, GL_TEXTURE_WIDTH));
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            kvx_framebuffer_grab(2);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            std::printf("grab %d %d %d\n", pixels[0], pixels[1], pixels[4 * (800 * 300 + 400)]);
            kvx_depth_grab(3);
            std::printf(
                "depth %d %d\n", level_size(kvx_framebuffer_textures[3], GL_TEXTURE_WIDTH),
                level_size(kvx_framebuffer_textures[3], GL_TEXTURE_INTERNAL_FORMAT) == GL_DEPTH_COMPONENT ||
                    level_size(kvx_framebuffer_textures[3], GL_TEXTURE_DEPTH_SIZE) > 0);
            kvx_framebuffer_grab(3);
            std::printf("back %d\n", level_size(kvx_framebuffer_textures[3], GL_TEXTURE_WIDTH));
            kvx_clear();
            GLfloat clear[4] = {9, 9, 9, 9};
            glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            uint8_t px[4] = {9, 9, 9, 9};
            glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            std::printf("clear %g %g %d %d\n", clear[0], clear[3], px[0], px[3]);
            runtime_halt(0);
        });
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "blank 0 0 0\nsizes 800 600 8\ngrab 255 0 255\ndepth 512 1\nback 800\nclear 0 0 0 0\n");
}

}  // namespace
