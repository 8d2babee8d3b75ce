// Patterns 14 to 19: the morph mesh as additive wireframe triangles that fly one by one from a
// flat grid at z = -100 into the mesh's shape while two bright bands run through the triangle
// list, a dim line grid over the picture, and two growing blocks of random digits.
#pragma once
#include <cstdint>

#include "demo/modules/vector.h"

// The two band positions in the face list: p1 runs forward ten faces per ms, p2 back six.
void morph_bands(int32_t scene_time, int32_t face_count, int32_t& p1, int32_t& p2);
// 1 at the band's face, falling to 0 a hundred faces away.
float morph_band_weight(int32_t face, int32_t band);
// How far face f is on its way at scene time s: it starts at s = f x 10000 / 12000 and arrives
// 10000 ms later (values outside 0..1 are clamped by the interpolation).
float morph_fraction(float s, int32_t face);
// One corner of a face: its grid point (gx, gy) on the start grid of side `grid` at z = -100,
// moved by the fraction m towards the mesh vertex q.
_KVX_VECTOR morph_corner(int32_t gx, int32_t gy, int32_t grid, const _KVX_VECTOR& q, float m);

// Random digit blocks in the debug font over the whole window: lines 0 .. row of `left` digits
// at grid column 10 and lines 0 .. (2 row) mod 64 of `right` digits at column 160, both from grid
// line 12; one draw below 10 per digit, left block first. The caller sets colour, blending and
// the font texture.
void draw_digit_columns(int32_t row_at, int32_t left, int32_t right);
// The same over the whole window in the given grey, added: unlit, no depth test, identity
// matrices, the font texture bound.
void draw_digit_overlay(float grey, int32_t row_at, int32_t left, int32_t right);
