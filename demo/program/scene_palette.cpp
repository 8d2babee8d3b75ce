// Patterns 0-2: the small vehicle on the scrolling desert rendered at 200 x 112, read back, reduced to 16
// colours and shown enlarged with square pixels. The animation moves in steps of 120 ms and the camera jumps
// on fixed rows.
#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/program/demo.h"
#include "demo/program/palette.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "demo/program/vehicles.h"

namespace {

// A camera of the opening, used from its camera_key on; the world turns by s / divisor degrees.
struct palette_camera {
    int32_t from_key;
    double eye[3], centre[3];
    long double divisor;
};

constexpr palette_camera kCameras[] = {
    {0, {0.1, 102.1, 120.2}, {0, 0, 35}, 22},  {48, {0.1, 82.1, 100.2}, {0, 0, 35}, -20},
    {80, {0.1, 152.1, 155.2}, {0, 0, 35}, 50}, {112, {0.1, 82.1, 100.2}, {0, 0, 35}, -20},
    {144, {0.1, 122.1, 35.2}, {0, 0, 40}, 50},
};

const palette_camera& camera_for(int32_t key) {
    const palette_camera* chosen = &kCameras[0];
    for (const palette_camera& c : kCameras)
        if (key >= c.from_key) chosen = &c;
    return *chosen;
}

}  // namespace

void scene_palette() {
    scene_time = demo_time / 120 * 120;
    const int32_t s = scene_time;

    // The small picture in the bottom-left corner.
    glViewport(0, 0, READBACK_WIDTH, READBACK_HEIGHT);
    camera_key = pattern * 64 + row;
    const palette_camera& camera = camera_for(camera_key);
    scene_camera(45, camera.eye, camera.centre, static_cast<float>(s / camera.divisor));

    glBindTexture(GL_TEXTURE_2D, robot_tex_1);
    lit_state();
    draw_small_vehicle(static_cast<float>(s / 2.0L));
    desert_floor(1000, 10, static_cast<float>(s / 1000.0L));

    ife_draw(flash_layers, flash * 500);
    ife_draw(vr_layers, static_cast<float>((demo_time - 5100) / 10.2L));
    ife_draw(blackfade_layers, static_cast<float>(s / 5.1L * 2));

    glReadPixels(0, 0, READBACK_WIDTH, READBACK_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, readback_buffer);
    viewport_16_9();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    palette_reduce(readback_buffer, READBACK_WIDTH * READBACK_HEIGHT);

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, readback_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, READBACK_WIDTH, READBACK_HEIGHT, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 readback_buffer);

    // Upright over the whole viewport.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 1, 1);
    glDisable(GL_LIGHTING);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glEnd();
}
