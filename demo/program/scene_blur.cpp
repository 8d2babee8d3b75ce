// Patterns 3-5: the vehicle drawn fast into a corner and smeared through the blur layers, the normal scene
// over it, then two columns of flickering random digits.
#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/program/demo.h"
#include "demo/program/scene_morph.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "demo/program/vehicles.h"

namespace {

constexpr double kEye[3] = {0.1, 122.1, 95.2}, kCentre[3] = {0, 0, 30};

}  // namespace

void scene_blur_digits() {
    const float fov = static_cast<float>(45 - 8.0L * flash);

    // The fast copy into the corner.
    glViewport(0, 0, 256, 256);
    scene_time = demo_time;
    const int32_t s = scene_time;
    const float turn = static_cast<float>(s / 50.0L);
    scene_camera(fov, kEye, kCentre, turn);
    glBindTexture(GL_TEXTURE_2D, robot_tex_1);
    lit_state();
    draw_small_vehicle(static_cast<float>(4.0L * s));
    desert_floor(1000, 10, static_cast<float>(s / 100.0L));
    blur_copy();

    // The normal scene over the 16:9 viewport.
    viewport_16_9();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene_camera(fov, kEye, kCentre, turn);
    glBindTexture(GL_TEXTURE_2D, robot_tex_1);
    lit_state();
    draw_small_vehicle(static_cast<float>(s / 2.0L));
    glDisable(GL_LIGHTING);
    desert_floor(1000, 10, static_cast<float>(s / 1000.0L));
    ife_draw(h_blur_layers, 1000);
    ife_draw(flash_layers, 1000 * flash);

    draw_digit_overlay(1, row, 32, 24);
}
