/*
 * Works out, for each face of the morph mesh, where its triangle is on its flight from a flat grid
 * and how brightly the two running bands light it. It then draws the wireframe, a fixed line grid
 * and random digit blocks. All of these are added with blending and no depth test, so no layer
 * hides another. The blur scene reuses the digit overlay.
 */
#include "demo/program/scene_morph.h"

#include <cstdlib>

#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "demo/program/debugfont.h"
#include "demo/program/demo.h"
#include "demo/program/mesh.h"
#include "demo/program/paths.h"
#include "demo/program/scenehelpers.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"

void morph_bands(int32_t scene_time, int32_t face_count, int32_t& p1, int32_t& p2) {
    // Example: face_count 1000 at scene_time 250 gives p1 = 2500 mod 1000 = 500 and p2 = 1000 -
    // 1500 mod 1000 = 500, so the bands meet.
    p1 = int_mod(scene_time * 10, face_count);
    p2 = face_count - int_mod(scene_time * 6, face_count);
}

float morph_band_weight(int32_t face, int32_t band) {
    // Example: face 530 with band 500 gives 1 - 0.3 = 0.7; faces 100 or more away get 0.
    long double w = 1 - std::abs(face - band) / 100.0L;
    return w < 0 ? 0.0f : static_cast<float>(w);
}

// Example: face 1200 has m = 0 at s = 1000 and m = 1 at s = 11000.
float morph_fraction(float s, int32_t face) { return static_cast<float>(s / 10000.0L - face / 12000.0L); }

_KVX_VECTOR morph_corner(int32_t gx, int32_t gy, int32_t grid, const _KVX_VECTOR& q, float m) {
    // The start grid is centred on the origin at 4 units per cell: grid 20 puts gx = 0 at -40 and
    // gx = 20 at 40.
    long double h = grid / 2.0L;
    return {interpolate(0, static_cast<float>(4 * (gx - h)), q.x, m),
            interpolate(0, static_cast<float>(4 * (gy - h)), q.y, m), interpolate(0, -100, q.z, m)};
}

void draw_digit_columns(int32_t row_at, int32_t left, int32_t right) {
    short_string line;
    // One string is cleared and refilled per line, and each digit takes one random draw, so a
    // block of d digits by L lines takes d x L draws.
    auto draw_line = [&line](int32_t digits, float column, int32_t at) {
        line.assign("");
        for (int32_t i = 0; i < digits; ++i) {
            char digit = static_cast<char>('0' + random_below(10));
            line.append(std::string_view(&digit, 1));
        }
        draw_text(line, false, column, static_cast<float>(at + 12));
    };
    for (int32_t i = 0; i <= row_at; ++i) draw_line(left, 10, i);
    // Example: row_at 40 gives 41 left lines and (80 % 64) + 1 = 17 right lines.
    for (int32_t i = 0; i <= (2 * row_at) % 64; ++i) draw_line(right, 160, i);
}

void draw_digit_overlay(float grey, int32_t row_at, int32_t left, int32_t right) {
    glDisable(GL_LIGHTING);
    glViewport(0, 0, demo_screen.width, demo_screen.height);
    glColor3f(grey, grey, grey);
    reset_matrices();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_DEPTH_TEST);
    glBindTexture(GL_TEXTURE_2D, font_tex);
    glEnable(GL_TEXTURE_2D);
    draw_digit_columns(row_at, left, right);
}

namespace {

// The wireframe: every face's three edges from its start-grid cell towards the mesh, lit by the
// two bands.
void draw_morph_wireframe(float s) {
    const demo_mesh& mesh = t1_mesh;
    int32_t p1 = 0, p2 = 0;
    morph_bands(scene_time, mesh.face_count, p1, p2);
    glBegin(GL_LINES);
    for (int32_t f = 0; f < mesh.face_count; ++f) {
        float m = morph_fraction(s, f);
        long double w1 = morph_band_weight(f, p1), w2 = morph_band_weight(f, p2);
        // A face far from both bands gets 0.1 grey with 0.2 blue; at a band's own face 1 is added.
        float grey = static_cast<float>(w1 + 0.1L + w2);
        glColor3f(grey, grey, static_cast<float>(w1 + 0.2L + w2));
        // Face f starts in cell (f mod grid, f div grid); its corners are the cell's corner and
        // its right and upper neighbours.
        int32_t u = int_mod(f, t1_grid), v = int_div(f, t1_grid);
        _KVX_VECTOR a = morph_corner(u, v, t1_grid, mesh.vertices[mesh.faces[f][0]], m);
        _KVX_VECTOR b = morph_corner(u + 1, v, t1_grid, mesh.vertices[mesh.faces[f][1]], m);
        _KVX_VECTOR c = morph_corner(u, v + 1, t1_grid, mesh.vertices[mesh.faces[f][2]], m);
        for (const _KVX_VECTOR* p : {&a, &b, &b, &c, &c, &a}) glVertex3f(p->x, p->y, p->z);
    }
    glEnd();
}

// Dim lines every 10 units of the 1280 x 720 interface space.
void draw_line_grid() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, 1280, 0, 720);
    glBegin(GL_LINES);
    // 71 horizontal lines at y = 10..710 and 127 vertical lines at x = 10..1270, so the borders
    // stay undrawn.
    for (int32_t i = 1; i <= 71; ++i) {
        glColor3f(0.1f, 0.1f, 0.1f);
        glVertex2f(0, 10.0f * i);
        glVertex2f(1280, 10.0f * i);
    }
    for (int32_t i = 1; i <= 127; ++i) {
        glColor3f(0.1f, 0.1f, 0.1f);
        glVertex2f(10.0f * i, 0);
        glVertex2f(10.0f * i, 720);
    }
    glEnd();
}

}  // namespace

void scene_morph() {
    scene_time = demo_time - 67575;
    float s = static_cast<float>(scene_time);
    lit_state();
    const double eye[3] = {0.1, 182.1, 0.2}, centre[3] = {0, 0, -50};
    scene_camera(65, eye, centre, static_cast<float>(s / 100.0L + rotation_curve_1()));

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glColor3f(0.1f, 0.1f, 0.2f);
    glLineWidth(1);
    draw_morph_wireframe(s);
    draw_line_grid();
    ife_draw(flash_layers, 1000 * flash);

    draw_digit_overlay(0.2f, row, 33, 25);
}
