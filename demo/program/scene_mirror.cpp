/*
 * Picks the mirror scene's camera from the row and draws a field of vehicles twice. The first
 * field is flipped in z under a half-transparent blue floor; the second is drawn upright over it.
 * The travel c = s / 80 is stored in camera_jitter[0] before the camera is chosen.
 */
#include "demo/program/scene_mirror.h"

#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/modules/random.h"
#include "demo/program/demo.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "demo/program/vehicles.h"

mirror_camera mirror_camera_at(int32_t row, float c) {
    // Example: row 9 gives (9 / 4) % 4 = 2; quotients of 1 or 3 mod 4 take the default set-up.
    switch ((row / 4) % 4) {
        case 0:
            return {{0.1, 282.1, 288.2}, {0, 0, 40}};
        case 2:
            return {{0.1, 282.1 - c, 291.2}, {0, -c, 0}};
        default:
            return {{0.1, 282.1 - c, 91.2}, {0, -c, 80}};
    }
}

namespace {

// Seven by seven vehicles 180 apart, the small one at (180, 180), standing still.
void draw_vehicle_field() {
    for (int32_t i = -3; i <= 3; ++i)
        for (int32_t j = -3; j <= 3; ++j) {
            glPushMatrix();
            glTranslatef(180.0f * i, 180.0f * j, 0);
            if (i == 1 && j == 1)
                draw_small_vehicle(0);
            else
                draw_large_vehicle(0);
            glPopMatrix();
        }
}

}  // namespace

void scene_mirror_field() {
    scene_time = demo_time - 52000;
    float s = static_cast<float>(scene_time);
    lit_state();
    camera_jitter[0] = static_cast<float>(s / 80.0L);
    mirror_camera camera = mirror_camera_at(row, camera_jitter[0]);
    scene_camera(55, camera.eye, camera.centre, static_cast<float>(250 - s / 200.0L));

    lit_state();
    // The reflection: z is flipped for this first field, which is then seen through the floor
    // blended over it.
    glScalef(1, 1, -1);
    draw_vehicle_field();

    // The floor, translucent and tinted, over the mirrored field.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    glColor4f(0.2f, 0.2f, 0.7f, 0.5f);
    desert_floor(10000, 100, 0);

    glEnable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    // A second flip cancels the first, so this field stands upright above the floor. Colour was
    // reset to opaque white just before, so the floor's tint does not carry over.
    glScalef(1, 1, -1);
    draw_vehicle_field();

    ife_draw(robotok_layers, static_cast<float>(random_below(1000)));
    ife_draw(flash_layers, 1000 * flash);
}
