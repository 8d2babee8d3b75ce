// Numeric routines for animation, in single precision and without state: a smooth cubic path
// through a list of points, interpolation of three kinds, the two timeline rotation curves,
// easing and distances.
#pragma once
#include <cstdint>

#include "demo/modules/vector.h"

// A path of at least two points; the caller owns both arrays.
struct demo_path {
    int32_t count;
    _KVX_VECTOR* tangents;  // count entries, filled by path_tangents
    _KVX_VECTOR* points;    // count entries, passed through in order
    int32_t spare;
};

// out := (b - a) / 6.
void path_tangent(_KVX_VECTOR& out, const _KVX_VECTOR& a, const _KVX_VECTOR& b);
// The tangent of every point from its neighbours (one-sided at the ends).
void path_tangents(demo_path path);
// The point at parameter x (x = i is point i); clamped to the first and last points.
void path_eval(_KVX_VECTOR& out, const demo_path& path, float x);

// From a to b by t clamped to 0..1: kind 0 linear, 1 sine ease-out, 2 ease-in. Another kind
// gives a.
float interpolate(uint8_t kind, float a, float b, float t);

// Five eased full turns in degrees at the frame's demo_time (timeline.h), one per second from 72675 ms (curve
// 1) or 132600 ms (curve 2), 5100 ms apart: 0 before the first, 1800 after the last.
float rotation_curve_1();
float rotation_curve_2();

// d x (t / d)^k for k = 8, 3, 2: 0..d onto 0..d, slow at first. d is not 0.
float ease_pow8(float t, float d);
float ease_pow3(float t, float d);
float ease_pow2(float t, float d);
// (e^x - 1) / (e - 1): 0 to 0 and 1 to 1.
float ease_exp(float x);

float vector_distance(const _KVX_VECTOR& a, const _KVX_VECTOR& b);
float point_distance(float x1, float y1, float z1, float x2, float y2, float z2);
