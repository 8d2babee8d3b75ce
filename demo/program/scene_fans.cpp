// Pattern 10: in its first 32 rows the sky, the small vehicle, the floor and the column of large vehicles
// drawn sharp with a harder shake, each vehicle sending out two fans of flickering orange lines; from row 32
// on only the title and the flash over black.
#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/modules/random.h"
#include "demo/program/demo.h"
#include "demo/program/mesh.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "demo/program/vehicles.h"

namespace {

// One line from near (0, y0, 120) to a random point of the box x -99..0, y y_low..y_low + 19, z 110..129; the
// draws in the order the show takes them.
void fan_line(float y0, int32_t y_low) {
    glVertex3f(static_cast<float>(-random_below(10)), y0, 120);
    int32_t z = random_below(20) + 110;
    int32_t y = random_below(20) + y_low;
    int32_t x = -random_below(100);
    glVertex3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

}  // namespace

void scene_line_fans() {
    jitter_camera(5);
    scene_time = demo_time - 40000;
    const float wheels = static_cast<float>(scene_time / 2.0L);
    lit_state();
    const double eye[3] = {0.1 + camera_jitter[0], 152.1 + camera_jitter[1], 58.2 + camera_jitter[2]};
    const double centre[3] = {0, 0, 45};
    scene_camera(65, eye, centre, static_cast<float>(250 - scene_time / 1000.0L));

    // The sky lowered by 1000 units, depth-tested.
    glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, sky_tex);
    glPushMatrix();
    glScalef(100, 100, 100);
    glTranslatef(0, 0, -10);
    mesh_draw(sky_mesh);
    glPopMatrix();

    lit_state();
    draw_small_vehicle(wheels);
    glDisable(GL_LIGHTING);
    desert_floor(10000, 100, static_cast<float>(scene_time / 1000.0L));

    glLineWidth(3);
    for (int32_t j = -20; j <= 20; ++j) {
        column_vehicle_pushed(j, wheels);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glColor3f(0.9f, 0.4f, 0);
        for (int pass = 0; pass < 50; ++pass) {
            glBegin(GL_LINES);
            fan_line(-50, -60);
            fan_line(70, 60);
            glEnd();
        }
        glPopMatrix();
    }
    glDisable(GL_LIGHTING);
    ife_draw(flash_layers, 600 * flash);
}

void scene_title() {
    ife_draw(title_layers, 500);
    ife_draw(flash_layers, 500 * flash);
}
