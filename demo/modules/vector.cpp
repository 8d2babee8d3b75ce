/*
 * Three-component vector arithmetic and one rotation. Each works in long double and rounds every
 * result to float once. Results are built in a temporary before being written, so out may be the
 * same object as an input.
 */
#include "demo/modules/vector.h"

#include <cmath>

namespace {
using real = long double;
float single(real value) { return static_cast<float>(value); }
}  // namespace

void vec_zero(_KVX_VECTOR& v) { v = {0.0f, 0.0f, 0.0f}; }

void vec_add(const _KVX_VECTOR& a, const _KVX_VECTOR& b, _KVX_VECTOR& out) {
    _KVX_VECTOR r{single(real(a.x) + b.x), single(real(a.y) + b.y), single(real(a.z) + b.z)};
    out = r;
}

void vec_sub(const _KVX_VECTOR& a, const _KVX_VECTOR& b, _KVX_VECTOR& out) {
    _KVX_VECTOR r{single(real(a.x) - b.x), single(real(a.y) - b.y), single(real(a.z) - b.z)};
    out = r;
}

void vec_scale(const _KVX_VECTOR& v, _KVX_VECTOR& out, float s) {
    _KVX_VECTOR r{single(real(v.x) * s), single(real(v.y) * s), single(real(v.z) * s)};
    out = r;
}

void vec_cross(const _KVX_VECTOR& a, const _KVX_VECTOR& b, _KVX_VECTOR& out) {
    _KVX_VECTOR r{single(real(a.y) * b.z - real(a.z) * b.y), single(real(a.z) * b.x - real(a.x) * b.z),
                  single(real(a.x) * b.y - real(a.y) * b.x)};
    out = r;
}

float vec_length(const _KVX_VECTOR& v) {
    return single(std::sqrt(real(v.x) * v.x + real(v.y) * v.y + real(v.z) * v.z));
}

void vec_normalize(const _KVX_VECTOR& v, _KVX_VECTOR& out) {
    float length = vec_length(v);
    // A zero vector normalises to zero instead of dividing by zero.
    if (length == 0.0f) {
        vec_zero(out);
        return;
    }
    _KVX_VECTOR r{single(real(v.x) / length), single(real(v.y) / length), single(real(v.z) / length)};
    out = r;
}

void rotate_vector(float& out_x, float& out_y, float& out_z, float x, float y, float z, float angle_x,
                   float angle_y) {
    // Angles are in radians. The point turns about the y axis by angle_y, then about the x axis by
    // angle_x; with angle_y at half pi and angle_x at zero, (1,0,0) becomes about (0,0,-1).
    float s1 = single(std::sin(real(angle_y)));
    float c1 = single(std::cos(real(angle_y)));
    float s2 = single(std::sin(real(angle_x)));
    float c2 = single(std::cos(real(angle_x)));
    // These products are rounded to float before use, unlike the sums below, which stay in long
    // double until the end.
    float s2s1 = single(real(s2) * s1);
    float s2c1 = single(real(s2) * c1);
    float c2s1 = single(real(c2) * s1);
    float c2c1 = single(real(c2) * c1);
    real rx = real(x) * c1 + real(z) * s1;
    real ry = real(x) * s2s1 + real(y) * c2 - real(z) * s2c1;
    real rz = -real(x) * c2s1 + real(y) * s2 + real(z) * c2c1;
    out_x = single(rx);
    out_y = single(ry);
    out_z = single(rz);
}
