/*
 * Checks mirror_camera_at against a table of rows at one travel value c, comparing every eye and
 * centre coordinate of the camera it returns.
 */
#include "demo/program/scene_mirror.h"

#include <gtest/gtest.h>

namespace {

// Four rows per set-up, repeating every sixteen rows; the first stands still.
TEST(MirrorCamera, SetUpFollowsTheRowsAndTheTravel) {
    const float c = 3.4375f;  // 52275 ms: s = 275
    struct Case {
        int32_t row;
        double eye_y, eye_z, centre_y, centre_z;
    } cases[] = {
        {0, 282.1, 288.2, 0, 40},      {3, 282.1, 288.2, 0, 40},      {4, 282.1 - c, 91.2, -c, 80},
        {8, 282.1 - c, 291.2, -c, 0},  {12, 282.1 - c, 91.2, -c, 80}, {16, 282.1, 288.2, 0, 40},
        {63, 282.1 - c, 91.2, -c, 80}, {64, 282.1, 288.2, 0, 40},
    };
    // Rows 16 and 64 repeat row 0's set-up, and row 63 (15 mod 16) repeats row 12's; eye x stays
    // 0.1 and centre x stays 0 in every case.
    for (const Case& k : cases) {
        mirror_camera m = mirror_camera_at(k.row, c);
        EXPECT_DOUBLE_EQ(m.eye[0], 0.1) << k.row;
        EXPECT_DOUBLE_EQ(m.eye[1], k.eye_y) << k.row;
        EXPECT_DOUBLE_EQ(m.eye[2], k.eye_z) << k.row;
        EXPECT_DOUBLE_EQ(m.centre[0], 0) << k.row;
        EXPECT_DOUBLE_EQ(m.centre[1], k.centre_y) << k.row;
        EXPECT_DOUBLE_EQ(m.centre[2], k.centre_z) << k.row;
    }
}

}  // namespace
