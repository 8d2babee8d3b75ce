#include "demo/program/scene_morph.h"

#include <gtest/gtest.h>

namespace {

TEST(MorphBands, RunThroughTheFaceListInOppositeDirections) {
    int32_t p1 = -1, p2 = -1;
    morph_bands(0, 5000, p1, p2);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 5000);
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
    EXPECT_NEAR(morph_fraction(10000, 12000), 0, 1e-6);
    EXPECT_NEAR(morph_fraction(20000, 12000), 1, 1e-6);
    EXPECT_LT(morph_fraction(0, 6000), 0);
}

}  // namespace
