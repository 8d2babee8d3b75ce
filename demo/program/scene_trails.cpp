/*
 * Keeps an outline image of the robot across frames and sprays red streaks out of it. Each frame
 * renders a white silhouette into the readback corner and reads it back. It then fades the stored
 * image and writes the silhouette's edges into it. The caller sprays streaks from the lit pixels
 * of a row band, a column band or the whole image. A flag toggled every frame makes every other
 * frame's streaks black, which adds nothing.
 */
#include "demo/program/scene_trails.h"

#include <cmath>

#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "demo/program/demo.h"
#include "demo/program/mesh.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"

// An RGB image that persists between frames; it is faded and outlined in place, and only its red
// byte is read by the spray.
uint8_t trail_buffer[READBACK_WIDTH * READBACK_HEIGHT * 3];
int32_t trail_strobe;

namespace {

constexpr int32_t kPixels = READBACK_WIDTH * READBACK_HEIGHT;

bool covered(const uint8_t* readback, int32_t pixel) {
    // Only the red byte is tested. Indices outside the image count as uncovered, so covered pixels
    // on the first and last rows are edges.
    return pixel >= 0 && pixel < kPixels && readback[pixel * 3] != 0;
}

}  // namespace

void trail_fade(uint8_t* trail) {
    // Example: 255 becomes 145 after one frame and 83 after two.
    for (int32_t i = 0; i < kPixels * 3; ++i) trail[i] = static_cast<uint8_t>(round_even(trail[i] * 0.57L));
}

void trail_outline(const uint8_t* readback, uint8_t* trail) {
    for (int32_t p = 0; p < kPixels; ++p) {
        if (readback[p * 3] == 0) continue;
        bool edge = !covered(readback, p - 1) || !covered(readback, p + 1) ||
                    !covered(readback, p - READBACK_WIDTH) || !covered(readback, p + READBACK_WIDTH);
        // Edges become white and the inside is cleared, wiping faded trail under the silhouette;
        // uncovered pixels keep their faded value. Fading must come first, or the fresh outline
        // would already be dimmed.
        uint8_t value = edge ? 255 : 0;
        trail[p * 3] = trail[p * 3 + 1] = trail[p * 3 + 2] = value;
    }
}

float trail_strobe_step() {
    // Returns the value from before the flip: 0.2 when the flag was 1, otherwise 0.
    float k = trail_strobe * 0.2f;
    trail_strobe = trail_strobe == 1 ? 0 : 1;
    return k;
}

// The band moves one row every 6 ms; the + 1 keeps b - 1 at 0 or above for the three-line band the
// callers spray.
int32_t trail_row_band(int32_t t) { return (t / 6) % 110 + 1; }
int32_t trail_column_band(int32_t t) { return (t / 4) % 198 + 1; }

trail_line trail_streak(int32_t x, int32_t y, int32_t r1, int32_t r2, int32_t t) {
    // The end lies five times as far from the slowly circling centre (cx, cy) as the start does.
    // Example: x = 150, y = 56, r1 = r2 = 0, t = 0 gives start (0.5, 0), centre (0, 0.2) and end
    // (2.5, -0.8).
    long double px = (x - 100) / 100.0L + r1 / 100000.0L;
    long double py = (y - 56) / 56.0L + r2 / 100000.0L;
    long double cx = std::sin(t / 290.0L) / 4, cy = std::cos(t / 250.0L) / 5;
    return {static_cast<float>(px), static_cast<float>(py), static_cast<float>((px - cx) * 4 + px),
            static_cast<float>((py - cy) * 4 + py)};
}

namespace {

// Steps shared by every frame of patterns 20 to 25: the robot's silhouette into the corner, read
// back, the frame's viewport cleared, then the outline image faded and redrawn. Returns the
// strobe factor of the frame.
float trail_frame_head() {
    int32_t t = demo_time;
    glViewport(0, 0, READBACK_WIDTH, READBACK_HEIGHT);
    scene_time = t;
    lit_state();
    const double eye[3] = {0.1, 82.1, 30.2}, centre[3] = {0, 0, 30};
    scene_camera(65, eye, centre, static_cast<float>(t / 20.0L));

    // A flat white silhouette from the mesh's own arrays, in immediate mode.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // Lighting off leaves every silhouette pixel full white, so its red byte is nonzero for
    // covered().
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES);
    for (int32_t f = 0; f < robot_mesh.face_count; ++f)
        for (int32_t corner = 0; corner < 3; ++corner) {
            int32_t v = robot_mesh.faces[f][corner];
            glNormal3fv(&robot_mesh.normals[v].x);
            glVertex3fv(&robot_mesh.vertices[v].x);
        }
    glEnd();
    glReadPixels(0, 0, READBACK_WIDTH, READBACK_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, readback_buffer);
    viewport_16_9();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    trail_fade(trail_buffer);
    trail_outline(readback_buffer, trail_buffer);
    return trail_strobe_step();
}

// Additive streaks from every lit pixel of the rectangle of the outline image, n per pixel, in
// the normalised device coordinates of the frame's viewport.
void trail_spray(int32_t x_first, int32_t x_last, int32_t y_first, int32_t y_last, int32_t n, float k) {
    int32_t t = demo_time;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLineWidth(1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_LINES);
    for (int32_t y = y_first; y <= y_last; ++y)
        for (int32_t x = x_first; x <= x_last; ++x) {
            uint8_t r = trail_buffer[(y * READBACK_WIDTH + x) * 3];
            if (r == 0) continue;
            float v = static_cast<float>(r / 255.0L);
            // Mostly red, scaled by the pixel's faded value and the strobe factor.
            glColor3f(v * k, v * k / 7, v * k / 7);
            for (int32_t i = 0; i < n; ++i) {
                int32_t r1 = random_below(1000);
                int32_t r2 = random_below(1000);
                trail_line line = trail_streak(x, y, r1, r2, t);
                glVertex2f(line.x0, line.y0);
                glVertex2f(line.x1, line.y1);
            }
        }
    glEnd();
}

}  // namespace

void scene_robot_20() {
    float k = trail_frame_head();
    int32_t b = trail_row_band(demo_time);
    trail_spray(0, READBACK_WIDTH - 1, b - 1, b + 1, 30, k);
}

void scene_robot_21() {
    float k = trail_frame_head();
    int32_t b = trail_column_band(demo_time);
    trail_spray(b - 1, b + 1, 0, READBACK_HEIGHT - 1, 30, k);
}

void scene_credits() {
    float k = trail_frame_head();
    trail_spray(0, READBACK_WIDTH - 1, 0, READBACK_HEIGHT - 1, 8, k);
    // Drawn from pattern 23 on; the layer time is 0 at demo_time 113478 and rises by 100 every
    // 1020 ms.
    if (pattern >= 23) ife_draw(credits_layers, static_cast<float>((demo_time - 113478) / 10.2L));
    ife_draw(flash_layers, 1000 * flash);
}
