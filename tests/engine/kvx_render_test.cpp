/*
 * Checks the renderer's global defaults and its work textures (the framebuffer textures and the
 * glow texture), each case in a child process whose exit code and printed lines the parent
 * compares. The texture cases open a window, initialise GL extensions and create the textures
 * before any grab. The second texture case wraps the two `demo_gl` copy functions to record the
 * farthest screen corner read, then checks that grabs in a window smaller than the textures copy
 * only the part inside the window.
 */
#include "engine/kvx_render.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// The defaults are gathered into one flag, so any wrong value makes the child exit with 1 instead
// of failing in place.
TEST(RendererGlobals, ModuleStartUpsSetTheDefaults) {
    auto r = vxtest::run_child([]() -> int {
        start_program([] {
            // These are the values in force right after start-up, before any renderer call; the
            // format version must read 1.2.
            bool ok = kvx_draw_fraction == -1 && kvx_scale[2] == 1 && kvx_uniform_scale == 1 &&
                      kvx_anisotropy == 1 && kvx_flare_point_size == 5 && kvx_glow_size == 8 &&
                      kvx_color[1] == 1 && kvx_framebuffer_textures[0] == 0 && kvx_glow_texture == 0 &&
                      kvx_element_size[8] == 256 && kvx_format_version.major == 1 &&
                      kvx_format_version.minor == 2;
            // The two setters must write through to `kvx_translation` and `kvx_color`, which the
            // next line reads back.
            kvx_set_translation(1, 2, 3);
            kvx_set_color(0.5f, 0.25f, 0);
            ok = ok && kvx_translation.z == 3 && kvx_color[0] == 0.5f && kvx_color[2] == 0;
            runtime_halt(ok ? 0 : 1);
        });
    });
    EXPECT_EQ(r.exit_code, 0);
}

using WorkTextures = vxtest::XvfbTest;

// Binds the texture to `GL_TEXTURE_2D` and leaves it bound, so it changes the binding that later
// unbound reads use.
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
            // Filled with 0xFF so that zeros read back show the texture really starts black, not
            // an untouched buffer.
            std::vector<uint8_t> pixels(800 * 600 * 4, 0xFF);
            glBindTexture(GL_TEXTURE_2D, kvx_framebuffer_textures[7]);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            // First red byte, first alpha byte and last byte of the 800 x 600 texture.
            std::printf("blank %d %d %d\n", pixels[0], pixels[3], pixels[pixels.size() - 1]);
            std::printf("sizes %d %d %d\n", level_size(kvx_framebuffer_textures[0], GL_TEXTURE_WIDTH),
                        level_size(kvx_framebuffer_textures[0], GL_TEXTURE_HEIGHT),
                        level_size(kvx_glow_texture, GL_TEXTURE_WIDTH));
            // A red screen makes a copied texel read 255 0; the third value is the red byte of
            // texel (400, 300), index 4 * (800 * 300 + 400).
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            kvx_framebuffer_grab(2);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            std::printf("grab %d %d %d\n", pixels[0], pixels[1], pixels[4 * (800 * 300 + 400)]);
            kvx_depth_grab(3);
            // The depth texture is 512 wide, and it counts as depth if either its internal format
            // or its depth size says so.
            std::printf(
                "depth %d %d\n", level_size(kvx_framebuffer_textures[3], GL_TEXTURE_WIDTH),
                level_size(kvx_framebuffer_textures[3], GL_TEXTURE_INTERNAL_FORMAT) == GL_DEPTH_COMPONENT ||
                    level_size(kvx_framebuffer_textures[3], GL_TEXTURE_DEPTH_SIZE) > 0);
            // A colour grab into the same slot must give it back the window's width of 800.
            kvx_framebuffer_grab(3);
            std::printf("back %d\n", level_size(kvx_framebuffer_textures[3], GL_TEXTURE_WIDTH));
            kvx_clear();
            // The 9s are sentinels: an unchanged value would show that the query wrote nothing.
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

// RGBA of one texel of the bound texture's level 0, as "r g b a".
std::string texel(int32_t width, int32_t height, int32_t x, int32_t y) {
    // The buffer holds the whole level, so width and height must match the bound texture or the
    // read overruns it.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Texels are row by row from y = 0: texel (x, y) starts at byte 4 * (y * width + x).
    const uint8_t* p = &pixels[4 * (size_t(y) * width + x)];
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
           std::to_string(p[3]);
}

// The farthest corner of the screen any copy into a texture read from, through stand-ins that
// pass the calls on.
int32_t copied_right = 0, copied_top = 0;
// The real functions are kept here so the wrapping lambdas, which capture nothing, can still call
// them.
decltype(demo_gl::glCopyTexImage2D) real_copy_image;
decltype(demo_gl::glCopyTexSubImage2D) real_copy_sub_image;

// Keeps the largest right and top edge over every copy; a copy from (0, 0) of 320 x 240 gives 320
// and 240.
void note_copy(GLint x, GLint y, GLsizei width, GLsizei height) {
    copied_right = std::max(copied_right, x + width);
    copied_top = std::max(copied_top, y + height);
}

// Must run before any texture is created or grabbed, or earlier copies go unrecorded.
void watch_copies() {
    real_copy_image = demo_gl::glCopyTexImage2D;
    real_copy_sub_image = demo_gl::glCopyTexSubImage2D;
    demo_gl::glCopyTexImage2D = [](GLenum target, GLint level, GLenum format, GLint x, GLint y, GLsizei w,
                                   GLsizei h, GLint border) {
        note_copy(x, y, w, h);
        real_copy_image(target, level, format, x, y, w, h, border);
    };
    demo_gl::glCopyTexSubImage2D = [](GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y,
                                      GLsizei w, GLsizei h) {
        note_copy(x, y, w, h);
        real_copy_sub_image(target, level, xo, yo, x, y, w, h);
    };
}

// In a window of 320 x 240 the grabs copy the part of their rectangle inside the window and
// read nothing beyond it; the texels beyond it keep what the texture held (white here, depth 0
// for a texture made a depth texture by the grab).
TEST_F(WorkTextures, GrabsCopyOnlyWhatLiesInsideTheDrawable) {
    auto r = vxtest::run_child([]() -> int {
        start_program([] {
            subsystems_init();
            wm_window_t* window = wmCreateWindow(0, 0, 320, 240);
            if (!window || wmShowWindow(window) != 0) runtime_halt(10);
            glInitExt();
            glViewport(0, 0, 320, 240);
            watch_copies();
            kvx_framebuffer_texture_create();
            // A glow size of 400 exceeds the 320 x 240 window, so the glow grab's rectangle
            // reaches past it.
            kvx_glow_size = 400;
            kvx_glow_texture_create();
            // Sized for the largest texture, 800 x 600; the 400 x 400 glow upload uses only the
            // front of it.
            std::vector<uint8_t> white(800 * 600 * 4, 0xFF);
            for (int32_t texture : {kvx_framebuffer_textures[0], kvx_glow_texture}) {
                glBindTexture(GL_TEXTURE_2D, texture);
                // Whitening first makes any texel the grab leaves alone read 255 255 255 255.
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture == kvx_glow_texture ? 400 : 800,
                                texture == kvx_glow_texture ? 400 : 600, GL_RGBA, GL_UNSIGNED_BYTE,
                                white.data());
            }
            glClearColor(1, 0, 0, 1);
            glClearDepth(1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            kvx_framebuffer_grab(0);
            // (10, 10) lies inside the window and must be red; (500, 10) lies past its width and
            // (10, 400) past its height, so both stay white.
            std::printf("framebuffer: %s | %s | %s\n", texel(800, 600, 10, 10).c_str(),
                        texel(800, 600, 500, 10).c_str(), texel(800, 600, 10, 400).c_str());
            kvx_glow_grab();
            // (319, 239) is the last texel inside the window; (320, 100) is the first column
            // beyond it.
            std::printf("glow: %s | %s\n", texel(400, 400, 319, 239).c_str(),
                        texel(400, 400, 320, 100).c_str());
            kvx_depth_grab(1);
            // Filled with 0.5 so that a depth read that wrote nothing would show.
            std::vector<float> depth(512 * 512, 0.5f);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
            // Inside the window the cleared depth of 1 is copied; (400, 10) and (10, 300) lie
            // outside it and read 0.
            std::printf("depth: %g %g %g\n", depth[10 * 512 + 10], depth[10 * 512 + 400],
                        depth[300 * 512 + 10]);
            // 320 240 shows that no copy read beyond the window's corner.
            std::printf("read up to %d %d\n", copied_right, copied_top);
            runtime_halt(0);
        });
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "framebuffer: 255 0 0 255 | 255 255 255 255 | 255 255 255 255\n"
              "glow: 255 0 0 255 | 255 255 255 255\n"
              "depth: 1 0 0\n"
              "read up to 320 240\n");
}

}  // namespace
