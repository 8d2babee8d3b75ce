/*
 * Tests curved paths, interpolation, easing, distances and the two timeline rotation curves.
 * path_tangents fills the path's tangent array from its points, and path_eval then uses those
 * tangents as control offsets for a cubic Bezier between consecutive points, choosing the segment
 * by the whole part of x and the position in it by the fraction. The rotation curves read the
 * global demo_time, which a test sets per case and puts back to 0.
 */
#include "demo/program/paths.h"

#include <gtest/gtest.h>

#include <cmath>

#include "demo/program/timeline.h"

namespace {

TEST(Paths, EvaluatesThroughEveryPointAndClampsAtTheEnds) {
    _KVX_VECTOR points[4] = {{0, 0, 0}, {1, 2, 0}, {3, 2, -1}, {4, 0, 5}};
    _KVX_VECTOR tangents[4];
    demo_path path{4, tangents, points, 0};
    // Must run before path_eval, which builds its control points from the tangents written here.
    path_tangents(path);
    // One-sided at the ends, central inside, all divided by 6.
    EXPECT_FLOAT_EQ(tangents[0].y, 2.0f / 6);
    // Central difference at point 1: x of point 2 minus x of point 0, (3 - 0) / 6.
    EXPECT_FLOAT_EQ(tangents[1].x, 3.0f / 6);
    EXPECT_FLOAT_EQ(tangents[2].z, 5.0f / 6);
    // One-sided at the last point: (5 - (-1)) / 6 = 1.
    EXPECT_FLOAT_EQ(tangents[3].z, 6.0f / 6);
    struct {
        float x;
        _KVX_VECTOR want;
    } cases[] = {{0, points[0]}, {-3, points[0]}, {1, points[1]},
                 {2, points[2]}, {3, points[3]},  {7.5f, points[3]}};
    // A whole x lands exactly on its point, and x below 0 or past the last index clamps to the end
    // point.
    for (const auto& c : cases) {
        _KVX_VECTOR out{};
        path_eval(out, path, c.x);
        EXPECT_EQ(out.x, c.want.x) << c.x;
        EXPECT_EQ(out.y, c.want.y) << c.x;
        EXPECT_EQ(out.z, c.want.z) << c.x;
    }
    // Inside a segment: the cubic Bezier with the tangent control points.
    _KVX_VECTOR out{};
    // x = 1.25 is a quarter into segment 1, whose inner control points are point 1 plus its
    // tangent and point 2 minus its tangent.
    path_eval(out, path, 1.25f);
    const float t = 0.25f, s = 0.75f;
    auto axis = [&](float p, float tp, float q, float tq) {
        return s * s * s * p + 3 * s * s * t * (p + tp) + 3 * s * t * t * (q - tq) + t * t * t * q;
    };
    EXPECT_NEAR(out.x, axis(1, tangents[1].x, 3, tangents[2].x), 1e-6);
    EXPECT_NEAR(out.y, axis(2, tangents[1].y, 2, tangents[2].y), 1e-6);
    EXPECT_NEAR(out.z, axis(0, tangents[1].z, -1, tangents[2].z), 1e-6);
}

// The end tangents are one-sided differences divided by 6 like the inner ones, so the end
// segments are not walked evenly even on a straight even path; the inner points are met exactly.
TEST(Paths, EndSegmentsUseTheOneSidedTangents) {
    _KVX_VECTOR points[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    _KVX_VECTOR tangents[3];
    demo_path path{3, tangents, points, 0};
    path_tangents(path);
    _KVX_VECTOR out{};
    path_eval(out, path, 0.5f);
    EXPECT_FLOAT_EQ(out.x, 0.4375f);  // 0.375 x 1/6 + 0.375 x 2/3 + 0.125 x 1
    EXPECT_EQ(out.y, 0.0f);
    path_eval(out, path, 1.5f);
    // Mirrors the first segment: controls 1, 4/3, 11/6 and 2 give 1.5625, 0.0625 past the midpoint
    // as 0.4375 falls 0.0625 short.
    EXPECT_FLOAT_EQ(out.x, 1.5625f);
    path_eval(out, path, 1);
    EXPECT_EQ(out.x, 1.0f);
}

// Kind 0 is linear with t clamped into 0..1 (1.5 gives 20, -1 gives 10); at t = 0.5 kind 1 gives
// 0.7071068 and kind 2 gives 1 minus that, and equal ends give the same value for any t.
TEST(Paths, InterpolatesInThreeKindsWithTClamped) {
    struct {
        uint8_t kind;
        float a, b, t, want;
    } cases[] = {
        {0, 10, 20, 1.5f, 20},       {0, 10, 20, -1, 10},
        {0, 10, 20, 0.25f, 12.5f},   {0, 20, 10, 0.25f, 17.5f},
        {1, 0, 1, 0.5f, 0.7071068f}, {1, 0, 1, 1, 1},
        {2, 0, 1, 0.5f, 0.2928932f}, {2, 0, 1, 1, 1},
        {2, 5, 5, 0.3f, 5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(interpolate(c.kind, c.a, c.b, c.t), c.want, 1e-6) << int(c.kind) << " " << c.t;
}

// Curve 1 eases 0 to 360 over 72675..73675 (only 45 at the midpoint), holds, and reaches 1800 by
// 94075; curve 2 starts at 132600 and reaches 1800 by 175000.
TEST(Paths, RotationCurvesTurnFiveTimesOnTheTimeline) {
    struct {
        int32_t time;
        float curve_1, curve_2;
    } cases[] = {
        {0, 0, 0},         {72675, 0, 0},      {73175, 45, 0},       {73675, 360, 0},
        {77775, 360, 0},   {78275, 405, 0},    {94075, 1800, 0},     {100000, 1800, 0},
        {132600, 1800, 0}, {133100, 1800, 45}, {153500, 1800, 1485}, {175000, 1800, 1800},
    };
    for (const auto& c : cases) {
        demo_time = c.time;
        EXPECT_FLOAT_EQ(rotation_curve_1(), c.curve_1) << c.time;
        EXPECT_FLOAT_EQ(rotation_curve_2(), c.curve_2) << c.time;
    }
    // demo_time is global, so it is put back to 0 for later tests.
    demo_time = 0;
}

TEST(Paths, EasingAndDistances) {
    // The cases fit max x (t / max)^n: 10 x 0.5^2 = 2.5, 0.5^3 gives 1.25, 0.5^8 gives 10/256.
    EXPECT_FLOAT_EQ(ease_pow2(5, 10), 2.5f);
    EXPECT_FLOAT_EQ(ease_pow3(5, 10), 1.25f);
    EXPECT_FLOAT_EQ(ease_pow8(5, 10), 10.0f / 256);
    EXPECT_FLOAT_EQ(ease_pow8(10, 10), 10);
    EXPECT_EQ(ease_exp(0), 0.0f);
    EXPECT_FLOAT_EQ(ease_exp(1), 1);
    EXPECT_FLOAT_EQ(ease_exp(0.5f), (std::exp(0.5f) - 1) / 1.7182818f);
    // Differences 3, 4 and 12 give sqrt(9 + 16 + 144) = 13.
    EXPECT_FLOAT_EQ(point_distance(1, 2, 3, 4, 6, 15), 13);
    EXPECT_FLOAT_EQ(vector_distance({1, 2, 3}, {4, 6, 15}), 13);
    EXPECT_EQ(point_distance(-1, -1, -1, -1, -1, -1), 0.0f);
}

}  // namespace
