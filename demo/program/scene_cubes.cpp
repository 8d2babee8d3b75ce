/*
 * Turns the closing scene's time into cube heights and positions, a swinging camera and a fade
 * time, and draws the scene in two passes. The first pass renders into a 256 x 256 corner that
 * blur_copy takes. The second pass clears the 16:9 viewport, lays the blurred layers over it and
 * redraws the vehicle sharp, then the greetings, flash and fade layers. The camera is worked out
 * once per frame, so both passes use one jitter.
 */
#include "demo/program/scene_cubes.h"

#include <cmath>

#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/program/demo.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "demo/program/vehicles.h"

float cube_height(float s, int32_t i, int32_t adjust) {
    // Example: s = 300, i = 3, adjust = 0 gives 500 - 100 - 99.9 = 300.1; a pair with larger i is
    // lower until both reach 50.
    long double z = 500 - s / 3.0L - 33.3L * i + adjust;
    if (z > 500) z = 500;
    if (z < 50) z = 50;
    return static_cast<float>(z);
}

// At scene_time 0, pair 0 is at -100000 and pair 999 at -100.
int32_t cube_x(int32_t scene_time, int32_t i) { return 100 * i + scene_time - 100000; }

cubes_camera cubes_camera_at(float s, const float jitter[3]) {
    // swing runs -1..1, so eye z stays within 40.2..80.2 and the turn within 225..315 degrees.
    long double swing = std::sin(s / 4000.0L);
    cubes_camera c{};
    c.eye[0] = 0.1;
    c.eye[1] = 62.1;
    c.eye[2] = static_cast<double>(60.2L + 20 * swing);
    c.centre[0] = jitter[0];
    c.centre[1] = jitter[1];
    c.centre[2] = static_cast<double>(40.0L + jitter[2]);
    c.turn = static_cast<float>(270 + 45 * swing);
    return c;
}

// Example: s = 45900 gives 1000 - 2550 / 2.55 = 0; before s = 43350 the value is above 1000.
float cubes_blackfade_time(float s) { return static_cast<float>(1000 - (s - 43350.0L) / 2.55L); }

namespace {

void draw_spun_cube(int32_t x, float y, float z, float turn_x, float turn_y, float turn_z) {
    glPushMatrix();
    glTranslatef(static_cast<float>(x), y, z);
    glRotatef(turn_x, 1, 0, 0);
    glRotatef(turn_y, 0, 1, 0);
    glRotatef(turn_z, 0, 0, 1);
    // In OpenGL's post-multiplied order the cube is scaled to 50 first, then turned about z, y and
    // x, then moved.
    glScalef(50, 50, 50);
    draw_cube();
    glPopMatrix();
}

// A thousand pairs of cubes strung along x, each pair turned and placed sideways by the random
// tables, the second with the tables rotated one place.
void draw_cubes(float s) {
    for (int32_t i = 0; i < 1000; ++i) {
        float z = cube_height(s, i, debug_adjust);
        int32_t x = cube_x(scene_time, i);
        float a = 360 * random_a[i], b = 360 * random_b[i], c = 360 * random_c[i];
        draw_spun_cube(x, 200 * random_c[i], z, a, b, c);
        draw_spun_cube(x, 200 * random_a[i], z, b, c, a);
    }
}

}  // namespace

void scene_cubes() {
    jitter_camera(3);
    glViewport(0, 0, 256, 256);
    scene_time = demo_time - 127500;
    float s = static_cast<float>(scene_time);
    cubes_camera camera = cubes_camera_at(s, camera_jitter);
    scene_camera(90, camera.eye, camera.centre, camera.turn);

    lit_state();
    draw_small_vehicle(s);
    glDisable(GL_TEXTURE_2D);
    draw_cubes(s);

    glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glColor3f(0.8f, 0.8f, 0.8f);
    desert_floor(1000, 10, static_cast<float>(s / 100.0L));
    // The dome sunk by 1000 units, that is by 10 in its own scale.
    glPushMatrix();
    glTranslatef(0, 0, -1000);
    draw_sky();
    glPopMatrix();

    // The corner smeared vertically, then laid over the frame's viewport smeared across.
    blur_copy();
    viewport_16_9();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ife_draw(h_blur_layers, 1000);

    lit_state();
    // Same camera values as the corner pass, so the sharp vehicle is drawn from the view its
    // blurred copy was rendered from.
    scene_camera(90, camera.eye, camera.centre, camera.turn);
    draw_small_vehicle(s);

    ife_draw(greets_layers, static_cast<float>(s / 40.8L));
    ife_draw(flash_layers, 400 * flash);
    ife_draw(blackfade_layers, cubes_blackfade_time(s));
}
