/*
 * Helpers over the fixed-function OpenGL state, plus a few small data chores. The light routines
 * write grey levels into light 0 through one shared setter, and light_at builds on
 * light_levels_matte. look_at and draw_rotated_quad act on whichever matrix or primitive is
 * current, while reset_matrices visits all three matrices. The rest stand alone: bounding-box
 * centring, an error drain that also fills the dialog's globals, a checked number reader and a
 * word-by-word memory pass.
 */
#include "demo/program/scenehelpers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "demo/modules/runtime.h"

namespace {

using real = long double;

void light_level(GLenum what, float level) {
    const GLfloat v[4] = {level, level, level, 1};
    glLightfv(GL_LIGHT0, what, v);
}

void black_specular() {
    const GLfloat v[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_SPECULAR, v);
}

// One corner of draw_rotated_quad.
void corner(float s, float t, float x, float y, float r, real angle) {
    glTexCoord2f(s, t);
    // Sine for x and cosine for y put angle 0 straight above the centre, and growing angles turn
    // clockwise. With r = 1 and angle 0 the corner is (x, y + 1); a quarter turn more gives (x +
    // 1, y).
    glVertex2f(static_cast<float>(x + r * std::sin(angle)), static_cast<float>(y + r * std::cos(angle)));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void light_levels_matte(float ambient, float diffuse) {
    light_level(GL_AMBIENT, ambient);
    light_level(GL_DIFFUSE, diffuse);
    black_specular();
}

void light_at(float x, float y, float z, float ambient, float diffuse) {
    light_levels_matte(ambient, diffuse);
    const GLfloat position[4] = {x, y, z, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
}

// Specular is left as it was, unlike light_levels_matte.
void light_levels(float ambient, float diffuse) {
    light_level(GL_AMBIENT, ambient);
    light_level(GL_DIFFUSE, diffuse);
}

void look_at(float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy, float uz) {
    _KVX_VECTOR f{}, up{}, s{}, u{};
    vec_sub({cx, cy, cz}, {ex, ey, ez}, f);
    vec_normalize(f, f);
    vec_normalize({ux, uy, uz}, up);
    vec_cross(f, up, s);
    vec_cross(s, f, u);
    // Rows s, u and -f, stored column by column.
    const GLfloat m[16] = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, 0, 0, 0, 1};
    glMultMatrixf(m);
    // This comes after the rotation in the product, so it reaches vertices first: the eye moves to
    // the origin, then the axes turn.
    glTranslatef(-ex, -ey, -ez);
}

void centre_points(_KVX_VECTOR** points, int32_t count) {
    // A null list, a null array or a count below 1 leaves everything untouched.
    if (!points || !*points || count < 1) return;
    _KVX_VECTOR* p = *points;
    _KVX_VECTOR lo = p[0], hi = p[0];
    for (int32_t i = 1; i < count; ++i) {
        lo = {std::fmin(lo.x, p[i].x), std::fmin(lo.y, p[i].y), std::fmin(lo.z, p[i].z)};
        hi = {std::fmax(hi.x, p[i].x), std::fmax(hi.y, p[i].y), std::fmax(hi.z, p[i].z)};
    }
    // The sums are taken in long double before halving. Example: x from -2 to 6 gives centre 2,
    // and the points then span -4 to 4.
    const _KVX_VECTOR centre{static_cast<float>((real(lo.x) + hi.x) / 2),
                             static_cast<float>((real(lo.y) + hi.y) / 2),
                             static_cast<float>((real(lo.z) + hi.z) / 2)};
    for (int32_t i = 0; i < count; ++i) vec_sub(p[i], centre, p[i]);
}

void reset_matrices() {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void draw_rotated_quad(float x, float y, float r, float angle) {
    constexpr real kQuarter = std::numbers::pi_v<real> / 2;
    corner(0, 0, x, y, r, angle);
    corner(1, 0, x, y, r, angle + kQuarter);
    corner(1, 1, x, y, r, angle + 2 * kQuarter);
    corner(0, 1, x, y, r, angle + 3 * kQuarter);
}

void gl_error_drain() {
    do {
        // Each glGetError call returns and clears one recorded error, so the loop runs until it
        // reads 0. The globals are left holding that final empty read.
        last_gl_error = static_cast<int32_t>(glGetError());
        last_gl_error_text = reinterpret_cast<const char*>(gluErrorString(static_cast<GLenum>(last_gl_error)));
        if (last_gl_error != 0) std::printf("GL_ERROR:%s\n", last_gl_error_text ? last_gl_error_text : "");
    } while (last_gl_error != 0);
}

void read_float_line(SYS_File_p file, float& out) {
    char line[512] = {};
    // A failed read counts as an empty line, which the check below then reports.
    if (!SYS_FileGets(file, line, sizeof line)) line[0] = '\0';
    // The number may stand between blanks; the line end is not part of it.
    const char* first = line;
    const char* last = line + std::strlen(line);
    while (first < last && is_space(*first)) ++first;
    while (last > first && is_space(last[-1])) --last;
    // std::from_chars takes no leading plus sign, so one '+' is skipped unless a minus follows it.
    // " +2.5\n" parses as 2.5, while "+-1" keeps its '+' and fails.
    const char* digits =
        first < last && *first == '+' && last - first > 1 && first[1] != '-' ? first + 1 : first;
    float value = 0;
    auto [end, error] = std::from_chars(digits, last, value, std::chars_format::general);
    // The whole trimmed text must be consumed: "2.5x" stops at the 'x' and is reported.
    if (first == last || error != std::errc() || end != last)
        run_error_unhandled("EConvertError",
                            ('"' + std::string(first, last) + "\" is an invalid float").c_str());
    out = value;
}

void touch_words(void* block, int32_t bytes) {
    auto* p = static_cast<unsigned char*>(block);
    // Only whole words are visited; up to three trailing bytes are left alone.
    for (int32_t at = 0; at + 4 <= bytes; at += 4) {
        uint32_t word;
        std::memcpy(&word, p + at, sizeof word);
        std::memcpy(p + at, &word, sizeof word);
        asm volatile("" ::: "memory");  // keeps every load and store
    }
}
