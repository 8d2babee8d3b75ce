/*
 * Exercises the trail image's per-frame steps on plain RGB byte buffers laid out like the readback
 * image, rows counted from the bottom. The checks cover exact pixel values after fading and
 * outlining, the strobe's alternation, where the sweeping bands fall at given times, and the
 * streak end points.
 */
#include "demo/program/scene_trails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Every buffer here has this size, so the helpers can index any pixel of the readback image.
constexpr int32_t kBytes = READBACK_WIDTH * READBACK_HEIGHT * 3;

// Writes one value to all three channels, so a check on red alone also stands for the other two.
void set_pixel(std::vector<uint8_t>& image, int32_t x, int32_t y, uint8_t value) {
    int32_t p = (y * READBACK_WIDTH + x) * 3;
    image[p] = image[p + 1] = image[p + 2] = value;
}
uint8_t red(const std::vector<uint8_t>& image, int32_t x, int32_t y) {
    return image[(y * READBACK_WIDTH + x) * 3];
}

TEST(TrailFade, LitPixelFadesToOneAndStaysThere) {
    std::vector<uint8_t> trail(kBytes, 255);
    // Each pass shrinks the value, 255 to 145 to 83 and so on, until it holds at 1 rather than
    // reaching 0; the first and last bytes fade alike.
    const int want[] = {145, 83, 47, 27, 15, 9, 5, 3, 2, 1, 1, 1};
    for (int v : want) {
        trail_fade(trail.data());
        ASSERT_EQ(trail[0], v);
        ASSERT_EQ(trail[kBytes - 1], v);
    }
    // An unlit pixel stays 0 after a fade.
    std::vector<uint8_t> dark(kBytes, 0);
    trail_fade(dark.data());
    EXPECT_EQ(dark[100], 0);
}

// A filled 3 x 3 block: its centre is inside, its rim an edge; uncovered pixels keep their trail.
TEST(TrailOutline, EdgesLightInsideDarkOthersKept) {
    // The trail starts at 7 everywhere, so a pixel the outline left alone can be told apart from
    // one it wrote.
    std::vector<uint8_t> readback(kBytes, 0), trail(kBytes, 7);
    for (int y = 10; y < 13; ++y)
        for (int x = 20; x < 23; ++x) set_pixel(readback, x, y, 255);
    trail_outline(readback.data(), trail.data());
    EXPECT_EQ(red(trail, 21, 11), 0);
    // The inside pixel is cleared in its blue channel too, not only in red.
    EXPECT_EQ(trail[(11 * READBACK_WIDTH + 21) * 3 + 2], 0);
    for (int x = 20; x < 23; ++x) {
        EXPECT_EQ(red(trail, x, 10), 255);
        EXPECT_EQ(red(trail, x, 12), 255);
    }
    EXPECT_EQ(red(trail, 20, 11), 255);
    EXPECT_EQ(trail[(11 * READBACK_WIDTH + 22) * 3 + 1], 255);
    EXPECT_EQ(red(trail, 19, 11), 7);
    EXPECT_EQ(red(trail, 0, 0), 7);
}

// Neighbours run in pixel order, so the last column's right neighbour is the next row's first
// pixel; past the first and last rows they count as uncovered.
TEST(TrailOutline, NeighboursInPixelOrderAndImageBorders) {
    struct Case {
        const char* what;
        int32_t x, y;
        uint8_t want;
    } cases[] = {
        {"last column, wrapped neighbours covered", READBACK_WIDTH - 1, 50, 0},
        {"first column, wrapped neighbours covered", 0, 51, 0},
        {"bottom row", 5, 0, 255},
        {"top row", 5, READBACK_HEIGHT - 1, 255},
        {"first pixel", 0, 0, 255},
        {"last pixel", READBACK_WIDTH - 1, READBACK_HEIGHT - 1, 255},
    };
    // With every pixel covered, only pixels whose neighbours fall past the top or bottom row
    // become edges.
    std::vector<uint8_t> readback(kBytes, 255), trail(kBytes, 9);
    trail_outline(readback.data(), trail.data());
    for (const Case& c : cases) EXPECT_EQ(red(trail, c.x, c.y), c.want) << c.what;
    // Uncovering the next row's first pixel makes the last column's pixel an edge.
    set_pixel(readback, 0, 51, 0);
    trail_outline(readback.data(), trail.data());
    EXPECT_EQ(red(trail, READBACK_WIDTH - 1, 50), 255);
    EXPECT_EQ(red(trail, 0, 51), 0);  // uncovered now: keeps what the first pass left
}

TEST(TrailStrobe, FirstFrameDarkThenEverySecondBright) {
    // trail_strobe is global state, so it is set to 0 before and after the checks to keep other
    // tests independent of this one.
    trail_strobe = 0;
    EXPECT_EQ(trail_strobe_step(), 0.0f);
    EXPECT_EQ(trail_strobe_step(), 0.2f);
    EXPECT_EQ(trail_strobe_step(), 0.0f);
    EXPECT_EQ(trail_strobe, 1);
    trail_strobe = 0;
}

TEST(TrailBands, SweepUpAndAcrossInsideTheImage) {
    // The row band moves one row per 6 ms and wraps after 110 positions: 98175 / 6 = 16362, 16362
    // mod 110 = 82, plus 1 gives 83. The column band moves one column per 4 ms and wraps after 198
    // positions.
    EXPECT_EQ(trail_row_band(98175), 83);
    EXPECT_EQ(trail_row_band(0), 1);
    EXPECT_EQ(trail_row_band(6 * 109), 110);  // rows 109..111, the top one
    EXPECT_EQ(trail_row_band(6 * 110), 1);
    EXPECT_EQ(trail_column_band(4 * 197), 198);  // columns 197..199
    EXPECT_EQ(trail_column_band(4 * 198 + 3), 1);
}

TEST(TrailStreak, EndsAtFiveTimesStartLessFourTimesCentre) {
    for (int32_t t : {98175, 100000, 113478}) {
        // The expected centre offset is computed here as (sin(t / 290) / 4, cos(t / 250) / 5),
        // without calling the scene code.
        double cx = std::sin(t / 290.0) / 4, cy = std::cos(t / 250.0) / 5;
        trail_line centre = trail_streak(100, 56, 0, 0, t);
        EXPECT_FLOAT_EQ(centre.x0, 0.0f);
        EXPECT_FLOAT_EQ(centre.y0, 0.0f);
        EXPECT_NEAR(centre.x1, -4 * cx, 1e-6);
        EXPECT_NEAR(centre.y1, -4 * cy, 1e-6);
        trail_line jittered = trail_streak(100, 56, 999, 999, t);
        // A jitter of 999 moves x0 by 999 / 100000 = 0.00999 from the centre column's 0.
        EXPECT_NEAR(jittered.x0, 0.00999, 1e-7);
        // Pixel (0, 111) maps to x = 0 / 100 - 1 = -1 and y = (111 - 56) / 56 = 55/56; jitter of
        // 500 and 250 then adds 0.005 and 0.0025.
        trail_line corner = trail_streak(0, 111, 500, 250, t);
        double px = -1 + 0.005, py = 55.0 / 56 + 0.0025;
        EXPECT_NEAR(corner.x0, px, 1e-6);
        EXPECT_NEAR(corner.y0, py, 1e-6);
        EXPECT_NEAR(corner.x1, 5 * px - 4 * cx, 1e-5);
        EXPECT_NEAR(corner.y1, 5 * py - 4 * cy, 1e-5);
    }
}

}  // namespace
