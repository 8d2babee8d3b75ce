// Shared by the module tests that draw: the start-ups the registry would run, a shown window
// with its context current, pixel read-back and image fixtures.
#pragma once
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demo/modules/gl.h"
#include "demo/modules/shell.h"
#include "demo/modules/texcache.h"
#include "demo/modules/tl.h"
#include "demo/modules/wm.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/WM.h"
#include "tests/demo/modules/logging.h"
#include "tests/support/child.h"

// Logging on as start_logging does, with the switch "default" when asked.
inline void start_logging_with(bool default_switch) {
    static char a0[] = "prog", a1[] = "-v", a2[] = "-default";
    static char* argv[] = {a0, a1, a2};
    SYS_CfgAddArgs(default_switch ? 3 : 2, argv);
    SYS_LogSetFile(vxtest::here("debug.log").c_str());
    SYS_LogInit();
    SYS_MemInit();
    unlink("debug.log");
}

// The start-ups the registry runs (the window manager, the GL and GLU bindings, the texture
// loader), then the demo shell's and the texture cache's module start-ups.
inline void start_demo_modules() {
    wm_subsystem_init();
    gl_subsystem_init();
    glu_subsystem_init();
    tl_subsystem_init();
    shell_unit_init();
    tex_unit_init();
}

// "cfg.xml" of the data with the windowed box checked or not.
inline std::string cfg_xml(bool windowed) {
    std::string cfg = vxtest::read_file(VX_DATA_DIR "/cfg.xml");
    std::string box = "TITLE=\"windowed\" VALUE=\"1\"";
    size_t at = cfg.find(box);
    if (at != std::string::npos && !windowed) cfg[at + box.size() - 2] = '0';
    return cfg;
}

// The dialog descriptions and their font in the working directory.
inline void write_dialog_files(bool windowed) {
    vxtest::write_file("cfg.xml", cfg_xml(windowed));
    vxtest::write_file("msgbox.xml", vxtest::read_file(VX_DATA_DIR "/msgbox.xml"));
    vxtest::write_file("DejaVuSans.ttf", vxtest::read_file(VX_FONT_DIR "/DejaVuSans.ttf"));
}

// Logging on, the window manager, the GL and GLU bindings and the texture loader started, and a
// window of the size shown with its viewport set and the extension check run. Null when the
// window cannot be shown.
inline wm_window_t* start_gl_window(int32_t width, int32_t height) {
    start_logging();
    wm_subsystem_init();
    gl_subsystem_init();
    glu_subsystem_init();
    tl_subsystem_init();
    wm_window_t* window = wmCreateWindow(0, 0, width, height);
    if (!window || wmShowWindow(window) != 0) return nullptr;
    glInitExt();
    demo_gl::glViewport(0, 0, width, height);
    return window;
}

// The body in a child process with a window of the size and an emptied texture cache; a window
// that cannot be shown leaves with 90.
inline vxtest::ChildResult in_window(int32_t width, int32_t height, const std::function<int()>& body) {
    return vxtest::run_child([&] {
        if (!start_gl_window(width, height)) return 90;
        tex_unit_init();
        return body();
    });
}

// R, G, B, A of one pixel of the back buffer, from the bottom left.
inline std::array<int, 4> pixel_at(int32_t x, int32_t y) {
    uint8_t p[4] = {};
    demo_gl::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

// An image file (TGA) of width x height pixels given as R,G,B(,A) bytes, row by row from the top.
inline bool write_image(const std::string& path, int32_t width, int32_t height, int32_t bits,
                        const std::vector<uint8_t>& pixels) {
    txBitmap* image = txCreateDummy(bits == 32 ? 2 : 1, width, height);
    if (!image || pixels.size() != static_cast<size_t>(width * height * bits / 8)) return false;
    std::copy(pixels.begin(), pixels.end(), image->data[0]);
    bool ok = txSave(TX_FORMAT_TGA, path.c_str(), image) == 0;
    txFree(&image);
    return ok;
}

// A one-colour image.
inline bool write_solid(const std::string& path, int32_t width, int32_t height, uint8_t r, uint8_t g,
                        uint8_t b) {
    std::vector<uint8_t> pixels;
    for (int32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b});
    return write_image(path, width, height, 24, pixels);
}
