// Single-precision 3D vector routines. Every routine reads its operands before it writes, so
// the output may be one of the inputs; sums, products and roots are formed in extended
// precision and rounded to single when stored.
#pragma once

struct _KVX_VECTOR {
    float x, y, z;
};

void vec_zero(_KVX_VECTOR& v);
void vec_add(const _KVX_VECTOR& a, const _KVX_VECTOR& b, _KVX_VECTOR& out);
void vec_sub(const _KVX_VECTOR& a, const _KVX_VECTOR& b, _KVX_VECTOR& out);
void vec_scale(const _KVX_VECTOR& v, _KVX_VECTOR& out, float s);
void vec_cross(const _KVX_VECTOR& a, const _KVX_VECTOR& b, _KVX_VECTOR& out);
float vec_length(const _KVX_VECTOR& v);
// (0, 0, 0) for a vector of length 0.
void vec_normalize(const _KVX_VECTOR& v, _KVX_VECTOR& out);
// The point turned about the Y axis by angle_y, then about the X axis by angle_x (radians).
void rotate_vector(float& out_x, float& out_y, float& out_z, float x, float y, float z, float angle_x,
                   float angle_y);
