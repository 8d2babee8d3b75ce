/*
 * Tests the morph scene's pure helpers against worked values, with no GL involved: band positions
 * and weights, per-face progress over time, and where a corner sits between its start grid and its
 * mesh vertex.
 */
#include "demo/program/scene_morph.h"

#include <gtest/gtest.h>

namespace {

TEST(MorphBands, RunThroughTheFaceListInOppositeDirections) {
    int32_t p1 = -1, p2 = -1;
    morph_bands(0, 5000, p1, p2);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 5000);
    // At 1234 ms the first band is at 12340 mod 5000 = 2340 and the second at 5000 - 7404 mod 5000
    // = 2596, so the two bands run through the list in opposite directions.
    morph_bands(1234, 5000, p1, p2);
    EXPECT_EQ(p1, 12340 % 5000);
    EXPECT_EQ(p2, 5000 - 7404 % 5000);
}

TEST(MorphBands, WeightIsOneOnTheBandAndZeroAHundredAway) {
    EXPECT_FLOAT_EQ(morph_band_weight(700, 700), 1);
    EXPECT_FLOAT_EQ(morph_band_weight(650, 700), 0.5f);
    EXPECT_FLOAT_EQ(morph_band_weight(775, 700), 0.25f);
    EXPECT_FLOAT_EQ(morph_band_weight(800, 700), 0);
    EXPECT_FLOAT_EQ(morph_band_weight(0, 5000), 0);
}

TEST(MorphFraction, FaceStartsAtItsOwnTimeAndArrivesTenSecondsLater) {
    EXPECT_FLOAT_EQ(morph_fraction(0, 0), 0);
    EXPECT_FLOAT_EQ(morph_fraction(10000, 0), 1);
    // With 12000 as the second argument the fraction is 0 at 10000 ms and 1 at 20000 ms; with 6000
    // it is negative at 0 ms, so values below 0 come back unclamped.
    EXPECT_NEAR(morph_fraction(10000, 12000), 0, 1e-6);
    EXPECT_NEAR(morph_fraction(20000, 12000), 1, 1e-6);
    EXPECT_LT(morph_fraction(0, 6000), 0);
}

}  // namespace

namespace {

// A corner leaves its start-grid point (4 units a cell, centred, at z = -100) and reaches the
// mesh vertex; fractions outside 0..1 hold it at either end.
TEST(MorphCorner, FromTheStartGridToTheMeshVertex) {
    const _KVX_VECTOR q = {10, -20, 30};
    struct Case {
        int32_t gx, gy, grid;
        float m;
        _KVX_VECTOR want;
    } cases[] = {
        {0, 0, 100, 0, {-200, -200, -100}}, {100, 50, 100, 0, {200, 0, -100}},
        {3, 4, 7, -2, {-2, 2, -100}},       {3, 4, 7, 1, {10, -20, 30}},
        {3, 4, 7, 5, {10, -20, 30}},        {51, 50, 101, 0.5f, {(2 + 10) / 2.0f, (-2 - 20) / 2.0f, -35}},
    };
    // With grid 7 and 4 units a cell, cell (3, 4) starts at ((3 - 3.5) * 4, (4 - 3.5) * 4) = (-2,
    // 2); at m = 0.5, z lies halfway between -100 and 30, which is -35.
    for (const Case& c : cases) {
        _KVX_VECTOR p = morph_corner(c.gx, c.gy, c.grid, q, c.m);
        EXPECT_FLOAT_EQ(p.x, c.want.x) << c.gx << " " << c.gy << " " << c.m;
        EXPECT_FLOAT_EQ(p.y, c.want.y) << c.gx << " " << c.gy << " " << c.m;
        EXPECT_FLOAT_EQ(p.z, c.want.z) << c.gx << " " << c.gy << " " << c.m;
    }
}

}  // namespace
