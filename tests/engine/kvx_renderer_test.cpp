#include "engine/kvx_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "demo/modules/gl.h"
#include "demo/modules/modules.h"
#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"
#include "engine/kvx_config.h"
#include "engine/kvx_file.h"
#include "engine/kvx_render.h"
#include "engine/kvx_variants.h"
#include "framework/graphics/WM.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using engine_test::start_program;

// Two quads in the plane y = 0 facing a camera at (0, -5, 0): "Green" in pass 0, "Red" in
// pass 1 adding itself (one/one) without a depth test. Saved and loaded back, so the buffer
// objects are the preparation's.
void load_two_quads(_KVX_SCENE& scene) {
    _KVX_VECTOR quad[] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    _KVX_FACE faces[] = {{0, 1, 2}, {0, 2, 3}};
    _KVX_KEYVECTOR eye[] = {{0, 0, -5, 0}}, target[] = {{0, 0, 0, 0}};
    _KVX_MATERIAL materials[2]{};
    materials[0].ambient = {0, 1, 0};
    materials[1].ambient = {1, 0, 0};
    materials[1].blend = 1;
    materials[1].depth_mode = 3;
    materials[0].constant_alpha = materials[1].constant_alpha = 1;
    _KVX_OBJECT objects[2]{};
    for (int i = 0; i < 2; ++i) {
        objects[i].name = i == 0 ? "Green" : "Red";
        objects[i].material = i;
        objects[i].passno = i;
        objects[i].visible = 1;
        objects[i].vertex_count = 4;
        objects[i].face_count = 2;
        objects[i].vertices = quad;
        objects[i].faces = objects[i].welded_faces = faces;
    }
    _KVX_SCENE s{};
    s.name = "Quads";
    s.fov = 0.8f;
    s.near = 0.1f;
    s.far = 100;
    s.material_count = 2;
    s.materials = materials;
    s.object_count = 2;
    s.objects = objects;
    s.cam_pos_key_count = s.cam_target_key_count = 1;
    s.cam_pos_keys = eye;
    s.cam_target_keys = target;
    kvx_scene_save(s, "quads.kvx");
    kvx_scene_load(scene, "quads.kvx");
}

// The colour at window position (x, y) as "r,g,b" in 0/1 per channel.
std::string pixel(int x, int y) {
    uint8_t px[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    char text[16];
    std::snprintf(text, sizeof text, "%d%d%d", px[0] > 127, px[1] > 127, px[2] > 127);
    return text;
}

_KVX_SCENE quads;

void render_cases() {
    subsystems_init();
    wm_window_t* window = wmCreateWindow(0, 0, 800, 600);
    if (!window || wmShowWindow(window) != 0) runtime_halt(10);
    glInitExt();
    load_two_quads(quads);
    _KVX_OBJECT& red = quads.objects[1];
    auto show = [](const char* what) {
        kvx_faces_drawn = kvx_objects_drawn = 0;
        kvx_clear();
        kvx_scene_render(&quads, 0);
        std::printf("%s: %s %s %d %d\n", what, pixel(460, 240).c_str(), pixel(340, 360).c_str(),
                    kvx_faces_drawn, kvx_objects_drawn);
    };
    show("both");
    red.visible = 0;
    show("red invisible");
    red.visible = 1;
    red.distance_cull = 2;
    show("red never near");
    red.distance_cull = 1;
    quads.cull_distance = 5;
    show("red at the cull distance");
    quads.cull_distance = 4.9f;
    show("red beyond it");
    red.distance_cull = 0;
    quads.materials[1].blend = 7;
    show("blend 7 keeps green's");
    red.visible = 0;
    kvx_draw_fraction = 0.5f;
    show("half of green");
    // The environment pass adds red where the first pass drew, and only there.
    quads.materials[0].env_map = 1;
    quads.materials[0].env_color = {1, 0, 0};
    quads.materials[0].env_alpha = 1;
    show("environment pass over half");
    quads.materials[0].env_map = 0;
    kvx_draw_fraction = 2;
    show("fraction above 1 draws the whole object");
    quads.objects[0].material = 5;
    show("material out of range");
    quads.objects[0].material = 0;
    kvx_draw_fraction = -1;
    red.passno = 2;
    red.visible = 1;
    show("pass above the last");
    quads.max_passno = -1;
    show("no pass");
    std::printf("eye %g %g %g\n", kvx_eye.x, kvx_eye.y, kvx_eye.z);
    quads.max_passno = 1;
    quads.cam_target_key_count = 0;
    show("no target track");
    // Lighting: a material that receives light, lit from above by light 0 only.
    quads.cam_target_key_count = 1;
    red.visible = 0;
    quads.materials[0].receive_light = 1;
    quads.materials[0].ambient = {0, 0, 0};
    quads.materials[0].diffuse = {1, 1, 1};
    quads.lights[0].enabled = 1;
    quads.lights[0].position = {0, 0, 10};
    quads.lights[0].diffuse = {0, 0, 1};
    show("lit by light 0");
    quads.lights[0].enabled = 0;
    show("light 0 off");
    runtime_halt(0);
}

using SceneRender = vxtest::XvfbTest;

TEST_F(SceneRender, PassesBlendingCullingAndFractions) {
    auto r = vxtest::run_child([]() -> int { start_program(render_cases); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "both: 110 110 4 2\n"
              "red invisible: 010 010 2 1\n"
              "red never near: 010 010 2 1\n"
              "red at the cull distance: 110 110 4 2\n"
              "red beyond it: 010 010 2 1\n"
              "blend 7 keeps green's: 100 100 4 2\n"
              "half of green: 010 000 2 1\n"
              "environment pass over half: 110 000 2 1\n"
              "fraction above 1 draws the whole object: 010 010 2 1\n"
              "material out of range: 000 000 0 0\n"
              "pass above the last: 010 010 2 1\n"
              "no pass: 000 000 0 0\n"
              "eye 0 -5 0\n"
              "no target track: 010 010 2 1\n"
              "lit by light 0: 001 001 2 1\n"
              "light 0 off: 000 000 2 1\n");
    std::string log = r.file("debug.log");
    EXPECT_NE(log.find("\nKORVEX: Scene not renderable without camera animation target and position track\n"),
              std::string::npos);
}

_KVX_SCENE passes;

// Five squares facing the camera: red on the left in pass 0; on the right a white one in pass
// 2147483646 and behind it a larger green one in pass 2147483647 drawn without a depth test;
// blue in the middle in pass -2147483648 and yellow above it in pass -1. Every render variant
// and the pick, with the pass numbers from the file and then from configuration lines: the
// largest pass is drawn after the one below it, the negative ones never. Pixels: left, the
// white square, the green one beside it, middle, top; pick at the left, the white and the green.
void extreme_pass_cases() {
    draw_test::open_window();
    const int32_t top = 2147483647, bottom = -2147483647 - 1;
    draw_test::scene_plan plan;
    plan.meshes = {draw_test::upright_square(-1.5f, 0, 0, 0.4f), draw_test::upright_square(1.3f, 1, 0, 0.6f),
                   draw_test::upright_square(1.5f, 0, 0, 0.3f), draw_test::upright_square(0, -1, 0, 0.4f),
                   draw_test::upright_square(0, 0, 1.2f, 0.3f)};
    plan.colours = {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 1}, {1, 1, 0}};
    plan.passnos = {0, top, top - 1, bottom, -1};
    draw_test::build(passes, plan, "passes.kvx");
    passes.materials[1].depth_mode = 3;
    struct Variant {
        const char* name;
        void (*render)();
    } variants[] = {
        {"render", [] { kvx_scene_render(&passes, 0); }},
        {"with camera", [] { kvx_scene_render_with_camera(&passes, &passes, 0, 0); }},
        {"uniform", [] { kvx_scene_render_uniform(&passes, 0); }},
        {"colored", [] { kvx_scene_render_colored(&passes, 0); }},
    };
    auto pick = [](int x, int y) {
        kvx_pick_x = x;
        kvx_pick_y = 599 - y;
        return kvx_scene_pick(&passes, 0);
    };
    for (const char* route : {"file", "lines"}) {
        if (std::string(route) == "lines") {
            for (int32_t i = 0; i < 5; ++i) passes.objects[i].passno = 0;
            vxtest::write_file("p.cfg",
                               "object(Object1).passno=2147483647\nobject(Object2).passno=2147483646\n"
                               "object(Object3).passno=-2147483648\nobject(Object4).passno=-1\n");
            kvx_config_read(passes, "p.cfg");
        }
        std::printf("%s: max %d\n", route, passes.max_passno);
        for (const Variant& v : variants) {
            kvx_clear();
            v.render();
            std::printf("%s %s: %s %s %s %s %s\n", route, v.name, pixel(187, 300).c_str(),
                        pixel(612, 300).c_str(), pixel(530, 300).c_str(), pixel(400, 300).c_str(),
                        pixel(400, 470).c_str());
        }
        std::printf("%s pick: %d %d %d %d\n", route, pick(187, 300), pick(612, 300), pick(530, 300),
                    pick(400, 300));
    }
    runtime_halt(0);
}

TEST_F(SceneRender, LargestAndNegativePassNumbersEndEveryPassLoop) {
    auto r = vxtest::run_child([]() -> int { start_program(extreme_pass_cases); });
    EXPECT_EQ(r.exit_code, 0);
    std::string want;
    for (const char* route : {"file", "lines"}) {
        want += std::string(route) + ": max 2147483647\n";
        for (const char* variant : {"render", "with camera", "uniform", "colored"})
            want += std::string(route) + " " + variant + ": 100 010 010 000 000\n";
        want += std::string(route) + " pick: 1 3 2 0\n";
    }
    EXPECT_EQ(r.out, want);
}

}  // namespace
