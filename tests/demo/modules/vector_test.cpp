/*
 * Tests the vector helpers: add, subtract, scale, cross, length, normalize and a two-axis
 * rotation, including calls whose output is also an input. Most checks allow a tolerance, and some
 * expect exact float results.
 */
#include "demo/modules/vector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares each component within 1e-6, so rounding in the computed values does not fail the check.
void expect_near(const _KVX_VECTOR& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

TEST(Vector, ArithmeticAndAliasedOutputs) {
    _KVX_VECTOR a{1, 2, 3}, b{4, 5, 6}, out{};
    vec_add(a, b, out);
    expect_near(out, 5, 7, 9);
    vec_sub(a, b, out);
    expect_near(out, -3, -3, -3);
    vec_scale(a, out, 2.5f);
    expect_near(out, 2.5f, 5, 7.5f);
    vec_cross({1, 0, 0}, {0, 1, 0}, out);
    expect_near(out, 0, 0, 1);
    // The output may be an operand: every operand is read before anything is written.
    vec_cross(a, b, a);
    // Cross of (1,2,3) and (4,5,6): (2*6-3*5, 3*4-1*6, 1*5-2*4) = (-3, 6, -3).
    expect_near(a, -3, 6, -3);
    vec_add(b, b, b);
    expect_near(b, 8, 10, 12);
    vec_zero(b);
    expect_near(b, 0, 0, 0);
}

TEST(Vector, LengthAndNormalize) {
    _KVX_VECTOR v{3, 0, 4}, out{9, 9, 9};
    // For (3,0,4) the length is sqrt(9+16) = 5 exactly, so exact equality holds.
    EXPECT_EQ(vec_length(v), 5.0f);
    vec_normalize(v, out);
    EXPECT_EQ(out.x, 0.6f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.8f);
    // A zero vector must come out as zero rather than NaN from dividing by a zero length.
    vec_normalize({0, 0, 0}, out);
    expect_near(out, 0, 0, 0);
    EXPECT_FALSE(std::isnan(out.x));
    vec_normalize(v, v);
    EXPECT_EQ(v.z, 0.8f);
}

TEST(Vector, RotateAboutYThenX) {
    const float half_pi = static_cast<float>(M_PI / 2);
    struct Case {
        float x, y, z, angle_x, angle_y, ex, ey, ez;
    } cases[] = {
        {1, 0, 0, 0, half_pi, 0, 0, -1},
        {0, 1, 0, half_pi, 0, 0, 0, 1},
        {0, 0, 1, 0, half_pi, 1, 0, 0},
        {1, 2, 3, 0, 0, 1, 2, 3},
        // Y first: (1, 0, 0) -> (0, 0, -1); then X: z' = -1 -> y'' = 1, z'' = 0.
        {1, 0, 0, half_pi, half_pi, 0, 1, 0},
    };
    for (const Case& c : cases) {
        float x, y, z;
        // The rotated point is written to the first three arguments; the angles follow in X, Y
        // order.
        rotate_vector(x, y, z, c.x, c.y, c.z, c.angle_x, c.angle_y);
        EXPECT_NEAR(x, c.ex, 1e-6f);
        EXPECT_NEAR(y, c.ey, 1e-6f);
        EXPECT_NEAR(z, c.ez, 1e-6f);
    }
}

}  // namespace
