/*
 * Drawing steps shared by the scenes; each sets the state it needs and leaves it set.
 * viewport_16_9 writes demo_screen.viewport_height before using it. column_vehicle_pushed combines
 * column_place with the large vehicle and leaves one matrix pushed for its caller to pop.
 */
#include "demo/program/scenery.h"

#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "demo/program/demo.h"
#include "demo/program/mesh.h"
#include "demo/program/vehicles.h"

void viewport_16_9() {
    // Example: width 1280 and height 1024 give a viewport 720 high, starting 152 pixels up.
    demo_screen.viewport_height = static_cast<int32_t>(round_even(demo_screen.width / 16.0L * 9.0L));
    glViewport(0, (demo_screen.height - demo_screen.viewport_height) / 2, demo_screen.width,
               demo_screen.viewport_height);
}

void lit_state() {
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    glColor3f(1, 1, 1);
}

void scene_camera(double fov, const double eye[3], const double centre[3], float turn) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fov, 16.0 / 9.0, 0.1, 10000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye[0], eye[1], eye[2], centre[0], centre[1], centre[2], 0, 0, 1);
    glRotatef(turn, 0, 0, 1);
}

void desert_floor(float half, float repeats, float u0) {
    glBindTexture(GL_TEXTURE_2D, desert_tex);
    // Repeat wrap is needed because the texture coordinates run past 1 whenever repeats exceeds 1.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    // u runs from u0 at +x to u0 + repeats at -x, and v runs from 0 at +y to repeats at -y.
    glTexCoord2f(u0, 0);
    glVertex3f(half, half, 0);
    glTexCoord2f(u0 + repeats, 0);
    glVertex3f(-half, half, 0);
    glTexCoord2f(u0 + repeats, repeats);
    glVertex3f(-half, -half, 0);
    glTexCoord2f(u0, repeats);
    glVertex3f(half, -half, 0);
    glEnd();
}

void copy_to_blur_tex() {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, blur_tex);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 256, 256, 0);
}

void blur_copy() {
    copy_to_blur_tex();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ife_draw(v_blur_layers, 1000);
    // The second copy takes the image that the blur layers drew after the clear.
    copy_to_blur_tex();
}

void draw_sky() {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, sky_tex);
    glPushMatrix();
    glScalef(100, 100, 100);
    mesh_draw(sky_mesh);
    glPopMatrix();
}

void jitter_camera(int32_t half) {
    // The draws span -half to half - 1, so half = 5 gives offsets from -0.5 to 0.4 in steps of
    // 0.1.
    for (float& offset : camera_jitter) offset = static_cast<float>((random_below(2 * half) - half) / 10.0L);
}

void column_place(int32_t j) {
    // j + 20 maps -20..20 onto table entries 0..40. Computing y first keeps its random draw ahead
    // of the draw for x.
    long double y = 4.0L * random_b[j + 20] + (200 * j + random_below(2));
    long double x = 400.0L * random_a[j + 20] + (random_below(2) + 1000);
    glTranslatef(static_cast<float>(x), static_cast<float>(y), 0);
}

void column_vehicle_pushed(int32_t j, float angle) {
    glEnable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glPushMatrix();
    column_place(j);
    glDisable(GL_BLEND);
    draw_large_vehicle(angle);
}
