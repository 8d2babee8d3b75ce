// A demo window with a current OpenGL context and the demo binding loaded, for scenario bodies
// that run in a child process under the tests' private Xvfb.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "demo/modules/gl.h"
#include "framework/graphics/WM.h"

namespace vxtest {

// False when the window or its context cannot be had.
inline bool open_gl_window(int32_t width, int32_t height) {
    if (wmInit() != 0) return false;
    wm_window_t* window = wmCreateWindow(0, 0, width, height);
    if (!window || wmShowWindow(window) != 0 || wmMakeCurrent(window) != 1) return false;
    gl_subsystem_init();
    glu_subsystem_init();
    glInitExt();
    glViewport(0, 0, width, height);
    glReadBuffer(GL_BACK);
    return glGenBuffersARB != nullptr;
}

// The colour at (x, y) of the back buffer, from the bottom left, as "r g b".
inline std::string pixel(int32_t x, int32_t y) {
    unsigned char rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    char text[16];
    std::snprintf(text, sizeof text, "%d %d %d", rgba[0], rgba[1], rgba[2]);
    return text;
}

}  // namespace vxtest
