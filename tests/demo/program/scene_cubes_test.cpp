#include "demo/program/scene_cubes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CubeHeight, StaysAtTheTopThenFallsToTheGround) {
    struct Case {
        float s;
        int32_t i, adjust;
        float want;
    } cases[] = {
        {0, 0, 33000, 500},       {99000, 0, 33000, 500},  // s / 3 = 33000: still on top
        {99300, 0, 33000, 400},   {100350, 0, 33000, 50},  // s / 3 = 33450: on the ground
        {120000, 0, 33000, 50},   {0, 1000, 33000, 200},   // 33.3 x 1000 = 33300
        {30000, 700, 33000, 190},                          // 10000 + 23310: 140 above the ground
        {99300, 0, 33010, 410},   {99300, 0, 32990, 390},  // a debug step moves it by 10
    };
    // The cases fit a height of 500 minus how far s / 3 + 33.3 x i passes adjust, floored at 50: s
    // = 99300 gives 33100, 100 past 33000, so 400.
    for (const Case& c : cases)
        EXPECT_NEAR(cube_height(c.s, c.i, c.adjust), c.want, 1e-3) << c.s << " " << c.i << " " << c.adjust;
}

// The cases fit x = s + 100 x i - 100000, so cube i crosses the origin at s = 100000 - 100 x i,
// e.g. 47500 + 50000 - 100000 = -2500.
TEST(CubeX, EachCubePassesTheOriginAtItsOwnTime) {
    EXPECT_EQ(cube_x(100, 999), 0);
    EXPECT_EQ(cube_x(100000, 0), 0);
    EXPECT_EQ(cube_x(0, 0), -100000);
    EXPECT_EQ(cube_x(47500, 500), -2500);
}

// At s = 4000 x pi / 2 the eye's height peaks at 80.2 and the turn at 315; the shake offsets are
// added to the eye and centre positions.
TEST(CubesCamera, BobsAndSwingsWithSceneTime) {
    const float still[3] = {0, 0, 0}, shaken[3] = {-0.3f, 0.2f, 0.1f};
    cubes_camera first = cubes_camera_at(1, still);
    EXPECT_NEAR(first.eye[2], 60.2, 0.01);
    EXPECT_NEAR(first.turn, 270, 0.02);
    EXPECT_DOUBLE_EQ(first.centre[2], 40);
    float quarter = static_cast<float>(4000 * M_PI / 2);
    cubes_camera top = cubes_camera_at(quarter, shaken);
    EXPECT_NEAR(top.eye[2], 80.2, 1e-4);
    EXPECT_NEAR(top.turn, 315, 1e-4);
    EXPECT_DOUBLE_EQ(top.eye[0], 0.1);
    EXPECT_DOUBLE_EQ(top.eye[1], 62.1);
    EXPECT_DOUBLE_EQ(top.centre[0], -0.3f);
    EXPECT_DOUBLE_EQ(top.centre[1], 0.2f);
    EXPECT_NEAR(top.centre[2], 40.1, 1e-5);
}

// The cases fit 1000 at s = 43350, falling by 1 for each 2.55 of s after it: 1020 later gives 600.
TEST(CubesBlackfade, ThousandAtTheMomentThenFalling) {
    EXPECT_FLOAT_EQ(cubes_blackfade_time(43350), 1000);
    EXPECT_FLOAT_EQ(cubes_blackfade_time(43350 + 2.55f * 400), 600);
    EXPECT_GT(cubes_blackfade_time(0), 1000);
    // The last frame of the show, 175000 ms: s = 47500.
    EXPECT_NEAR(cubes_blackfade_time(47500), 1000 - 4150 / 2.55, 1e-3);
}

}  // namespace
