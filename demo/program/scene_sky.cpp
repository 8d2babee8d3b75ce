// Patterns 6-9: the desert under a sky dome with a shaking, slowly turning camera. Each frame renders one
// version of the world into a 256 x 256 corner, smears it through the blur layers, lays it over the 16:9
// viewport and draws the sharp part over it: the small vehicle alone in patterns 6 and 7; in 8 and 9 the
// floor and the column of large vehicles, with the small vehicle cut out of the floor as a window onto the
// blurred picture.
#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/program/demo.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "demo/program/vehicles.h"

namespace {

constexpr int32_t kPatternSix = 26775;  // ms: the start of pattern 6

struct sky_view {
    double eye[3], centre[3];
    float turn0;  // degrees at the start of pattern 6, less one per second
};
constexpr sky_view kViews[4] = {
    {{0.1, 62.1, 40.2}, {0, 0, 35}, 250},
    {{0.1, 72.1, 60.2}, {0, 0, 35}, 220},
    {{0.1, 62.1, 40.2}, {0, 0, 35}, 200},
    {{0.1, 52.1, 8.2}, {0, 0, 45}, 250},
};

void camera(const sky_view& view) {
    const double eye[3] = {view.eye[0] + camera_jitter[0], view.eye[1] + camera_jitter[1],
                           view.eye[2] + camera_jitter[2]};
    scene_camera(75, eye, view.centre, static_cast<float>(view.turn0 - scene_time / 1000.0L));
}

float wheel_angle() { return static_cast<float>(scene_time / 2.0L); }

void floor_unlit() {
    glDisable(GL_LIGHTING);
    desert_floor(10000, 100, static_cast<float>(scene_time / 1000.0L));
}

void vehicle_column() {
    for (int32_t j = -20; j <= 20; ++j) {
        glPushMatrix();
        column_place(j);
        draw_large_vehicle(wheel_angle());
        glPopMatrix();
    }
}

// Into the corner, then blurred under the 16:9 viewport.
void begin_frame(const sky_view& view) {
    jitter_camera(3);
    glViewport(0, 0, 256, 256);
    scene_time = demo_time - kPatternSix;
    camera(view);
    draw_sky();
    lit_state();
}

void blurred_backdrop() {
    blur_copy();
    viewport_16_9();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ife_draw(h_blur_layers, 1000);
}

void vehicle_alone(const sky_view& view) {
    begin_frame(view);
    vehicle_column();
    floor_unlit();
    blurred_backdrop();
    lit_state();
    camera(view);
    draw_small_vehicle(wheel_angle());
    ife_draw(flash_layers, 600 * flash);
}

// The small vehicle drawn into depth only, so the floor leaves its shape blurred.
void column_over_cut_out(const sky_view& view) {
    begin_frame(view);
    draw_small_vehicle(wheel_angle());
    floor_unlit();
    blurred_backdrop();
    lit_state();
    camera(view);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    draw_small_vehicle(wheel_angle());
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    floor_unlit();
}

}  // namespace

void scene_sky_6() { vehicle_alone(kViews[0]); }

void scene_sky_7() { vehicle_alone(kViews[1]); }

void scene_sky_8() {
    column_over_cut_out(kViews[2]);
    glEnable(GL_LIGHTING);
    vehicle_column();
    glDisable(GL_LIGHTING);
    ife_draw(flash_layers, 600 * flash);
}

void scene_sky_9() {
    column_over_cut_out(kViews[3]);
    glLineWidth(2);
    for (int32_t j = -20; j <= 20; ++j) {
        column_vehicle_pushed(j, wheel_angle());
        glPopMatrix();
    }
    glDisable(GL_LIGHTING);
    ife_draw(flash_layers, 600 * flash);
}
