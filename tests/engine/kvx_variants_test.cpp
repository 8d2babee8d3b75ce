/*
 * Checks two things: the engine's lookup of objects by name, and a run of render variants drawn in
 * a child process under a virtual X display. variant_cases builds a scene and a second one,
 * behind, from the same plan but with a different eye. It walks through the variants and prints
 * sampled pixel colours and values. The parent compares that output in full and checks the order
 * of two log lines. Steps share the globals scene, kvx_eye, kvx_uniform_scale and the pick
 * position. Each group changes scene fields and resets them before the next group, so the order of
 * steps matters.
 */
#include "engine/kvx_variants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "demo/modules/gl.h"
#include "engine/kvx_render.h"
#include "engine/kvx_renderer.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// Matching is exact and case-sensitive. Of the two "Twin" objects, find returns the later index,
// 7, and a prefix gives 65535. Show and hide act on every object with the name: the
// zero-initialised visible flags sum to 2 after show, because "twin" at 5 stays hidden.
TEST(ObjectLookup, ByExactNameTheLastForFind) {
    _KVX_OBJECT objects[9]{};
    objects[3].name = objects[7].name = "Twin";
    objects[5].name = "twin";
    _KVX_SCENE scene{};
    scene.objects = objects;
    scene.object_count = 9;
    EXPECT_EQ(kvx_object_find(&scene, "Twin"), 7);
    EXPECT_EQ(kvx_object_find(&scene, "Twi"), 65535);
    kvx_object_show(&scene, "Twin");
    EXPECT_EQ(objects[3].visible + objects[5].visible + objects[7].visible, 2);
    kvx_object_hide(&scene, "Twin");
    EXPECT_EQ(objects[3].visible + objects[7].visible, 0);
}

// Both scenes are filled by variant_cases; behind only lends its camera to
// kvx_scene_render_with_camera.
_KVX_SCENE scene, behind;
// The red square's vertex colours; the coloured step expects 255 255 0 at the centre.
_KVX_RGB yellow[4] = {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}};

// The centre (red square and, behind it, the green one), 100 pixels right (green only), and
// the flare's place up and left.
void show(const char* what) {
    // The expected lines read left to right as these three samples.
    std::printf("%s: %s | %s | %s\n", what, draw_test::rgb(400, 300).c_str(),
                draw_test::rgb(500, 300).c_str(), draw_test::rgb(282, 418).c_str());
}

// Runs inside the child, and its printed lines are the parent's expected string. runtime_halt(0)
// at the end gives the exit code of 0.
void variant_cases() {
    draw_test::open_window();
    draw_test::scene_plan plan;
    // The red square sits in front of the green one at the screen centre. The tiny white square
    // far below is the flare object, kept hidden until the flare steps.
    plan.meshes = {draw_test::upright_square(0, 0, 0, 1), draw_test::upright_square(0, -1, 0, 0.3f),
                   draw_test::flat_square(0, 0, -50, 0.1f)};
    plan.colours = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
    draw_test::build(scene, plan, "variants.kvx");
    // The eye is set after scene is built, so only behind looks from y = 5; rendering with its
    // camera leaves kvx_eye at 0 5 0.
    plan.eye = {0, 5, 0};
    draw_test::build(behind, plan, "behind.kvx");
    // Hidden so that it neither covers the samples nor answers a pick.
    scene.objects[2].visible = 0;

    kvx_clear();
    kvx_scene_render(&scene, 0);
    show("render");
    kvx_clear();
    kvx_scene_render_uniform(&scene, 0);
    show("uniform 1");
    scene.far = 4.5f;  // the green square lies at 5
    kvx_clear();
    kvx_scene_render(&scene, 0);
    show("far 4.5");
    // At half scale the samples still match the scale-1 render.
    kvx_uniform_scale = 0.5f;
    kvx_clear();
    kvx_scene_render_uniform(&scene, 0);
    show("uniform 0.5");
    kvx_uniform_scale = 1;
    scene.far = 100;
    kvx_clear();
    // From behind, the green square covers the centre sample.
    kvx_scene_render_with_camera(&scene, &behind, 0, 0);
    show("behind's camera");
    std::printf("eye %g %g %g\n", kvx_eye.x, kvx_eye.y, kvx_eye.z);

    // Vertex colours for the red square, the scene's brightness (diffuse blue) for the green.
    scene.objects[1].has_colors = 1;
    // The red square takes its yellow vertex colours. The green square, with brightness applied,
    // shows the blue diffuse at both of its samples.
    scene.objects[1].colors = yellow;
    scene.objects[0].brightness_applies = 1;
    scene.materials[0].diffuse = {0, 0, 1};
    kvx_clear();
    kvx_scene_render_colored(&scene, 0);
    show("coloured");
    // Reset so that the later steps draw the plain colours.
    scene.objects[1].has_colors = 0;
    scene.objects[0].brightness_applies = 0;

    // The set-ups scale the view by 0.00001, which moves the depth range out as much.
    scene.near = 0.000001f;
    scene.far = 0.001f;
    // The set-up does not overwrite kvx_eye: "eye kept 7" is printed after it.
    kvx_eye = {7, 7, 7};
    kvx_clear();
    kvx_camera_setup(&scene, 0);
    kvx_draw_object(&scene, 0, 0);
    show("set-up, green only");
    std::printf("eye kept %g\n", kvx_eye.x);
    kvx_eye = {0, -5, 0};
    kvx_clear();
    kvx_scene_render_mirrored(&scene, 1, 0, 1, 1, 1);
    show("mirrored red added");
    kvx_clear();
    kvx_camera_setup(&scene, 0);
    kvx_draw_object_outline(&scene, 0, 0, 1);
    std::printf("outline: %s | %s\n", draw_test::rgb(400, 300).c_str(), draw_test::rgb(450, 300).c_str());
    scene.near = 0.1f;
    scene.far = 100;

    // Picking, counted from the top of the 800 x 600 window: the red square at the centre, the
    // green one beside it, nothing further out or in the sky above them.
    kvx_scene_render(&scene, 0);
    // Each number packs x * 1000 + y, so 400300 is x 400, y 300. The result is the object index
    // plus one (red, objects[1], gives 2) and 0 over nothing.
    for (int32_t xy : {400300, 500300, 650300, 400100}) {
        kvx_pick_x = xy / 1000;
        kvx_pick_y = xy % 1000;
        std::printf("pick %d,%d: %d\n", kvx_pick_x, kvx_pick_y, kvx_scene_pick(&scene, 0));
    }

    // A white flare of size 0.3 in front of everything, then behind the green square.
    scene.objects[2].visible = 1;
    // The flare object is made visible with a size. Its visibility pass, with the flare in front,
    // gives 1 1 1 and leaves visible at 0.
    scene.materials[2].flare_size = 0.3f;
    scene.objects[2].pivot = {-0.5f, -2, 0.5f};
    kvx_clear();
    kvx_flare_visibility(&scene, 0);
    const _KVX_RGB& seen = scene.objects[2].flare_visibility;
    std::printf("in front: %g %g %g, visible %d\n", seen.r, seen.g, seen.b, scene.objects[2].visible);
    kvx_clear();
    kvx_scene_render(&scene, 0);
    kvx_flares_draw(&scene, 0);
    show("level view along y");
    // Moved behind the green square, the flare's visibility comes out 0 0 0.
    scene.objects[2].pivot = {-0.2f, 1, 0.2f};
    kvx_clear();
    kvx_flare_visibility(&scene, 0);
    std::printf("behind: %g %g %g\n", seen.r, seen.g, seen.b);
    scene.objects[2].pivot = {-0.5f, -2, 0.5f};
    kvx_clear();
    kvx_scene_render(&scene, 0);
    // With the eye nudged by 0.001, the flare spot shows green instead of white.
    kvx_eye.x = 0.001f;
    kvx_flares_draw(&scene, 0);
    show("hidden flare");
    // With no target track, both the set-up and the pick only log their message. The run still
    // reaches runtime_halt, which the parent checks.
    scene.cam_target_key_count = 0;
    kvx_camera_setup(&scene, 0);
    kvx_scene_pick(&scene, 0);
    runtime_halt(0);
}

using RenderVariants = vxtest::XvfbTest;

// Runs variant_cases in a child process and requires its whole output to match.
TEST_F(RenderVariants, CamerasScalesColoursPickingAndFlares) {
    auto r = vxtest::run_child([]() -> int { engine_test::start_program(variant_cases); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "render: 255 0 0 | 0 255 0 | 0 255 0\n"
              "uniform 1: 255 0 0 | 0 255 0 | 0 255 0\n"
              "far 4.5: 255 0 0 | 0 0 0 | 0 0 0\n"
              "uniform 0.5: 255 0 0 | 0 255 0 | 0 255 0\n"
              "behind's camera: 0 255 0 | 0 255 0 | 0 255 0\n"
              "eye 0 5 0\n"
              "coloured: 255 255 0 | 0 0 255 | 0 0 255\n"
              "set-up, green only: 0 255 0 | 0 255 0 | 0 255 0\n"
              "eye kept 7\n"
              "mirrored red added: 255 255 0 | 0 255 0 | 0 255 0\n"
              "outline: 255 255 255 | 0 0 0\n"
              "pick 400,300: 2\n"
              "pick 500,300: 1\n"
              "pick 650,300: 0\n"
              "pick 400,100: 0\n"
              "in front: 1 1 1, visible 0\n"
              "level view along y: 255 0 0 | 0 255 0 | 255 255 255\n"
              "behind: 0 0 0\n"
              "hidden flare: 255 0 0 | 0 255 0 | 0 255 0\n");
    // Without a target track: the set-up's wording, then the pick's.
    std::string log = r.file("debug.log");
    // The two messages differ only in the prefix's case, which tells the set-up's line from the
    // pick's.
    size_t setup =
        log.find("\nKorvex: Scene not renderable without camera animation target and position track\n");
    size_t pick =
        log.find("\nKORVEX: Scene not renderable without camera animation target and position track\n");
    EXPECT_NE(setup, std::string::npos) << log;
    EXPECT_NE(pick, std::string::npos) << log;
    // The set-up ran before the pick, so its line must come first.
    EXPECT_LT(setup, pick);
}

}  // namespace
