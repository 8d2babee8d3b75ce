/*
 * Checks the timeline helpers against fixed cases: timer readings mapped to pattern and row, the
 * flash condition, the flash and frame-rate steps run one frame at a time, the overlay line and
 * the scene for a position. The step tests work through globals shared with the header (demo_time,
 * pattern, row, flash, flash_start, flash_key, the fps_ values), so each test resets the ones it
 * reads, and every step follows the setting of demo_time it depends on.
 */
#include "demo/program/timeline.h"

#include <gtest/gtest.h>

#include <string>

#include "demo/program/scenes.h"

namespace {

struct Position {
    int32_t t, pattern, row;
};

TEST(Timeline, PatternAndRowAroundTheReBasings) {
    // A row lasts 79 ms and a pattern 5100 ms, so row 64 is a 44 ms tail (5056 to 5099). The cases
    // sit on both sides of each re-basing: pattern 5 ends after 1275 ms (26774 − 25500 = 1274, row
    // 16), and pattern 25 ends after 3826 ms, at row 48.
    const Position cases[] = {
        {0, 0, 0},       {78, 0, 0},      {79, 0, 1},       {5099, 0, 64},   {5100, 1, 0},
        {26774, 5, 16},  {26775, 6, 0},   {47174, 9, 64},   {47175, 10, 0},  {49702, 10, 31},
        {49703, 10, 32}, {123675, 25, 0}, {127500, 25, 48}, {127501, 26, 0}, {174999, 35, 20},
    };
    for (const Position& c : cases) {
        int32_t p = -1, r = -1;
        timeline_at(c.t, p, r);
        EXPECT_EQ(p, c.pattern) << c.t;
        EXPECT_EQ(r, c.row) << c.t;
    }
}

struct FlashCase {
    int32_t pattern, row;
    bool fires;
};

TEST(Timeline, FlashConditions) {
    // The cases pair neighbours across each edge of the condition: pattern 2 fires from row 48 but
    // not at 47, and pattern 10 fires at 31 and 35 but not at 32 or 34.
    const FlashCase cases[] = {
        {0, 0, false},  {2, 47, false},  {2, 48, true},   {2, 64, true},   {3, 15, true},   {4, 63, true},
        {3, 16, false}, {5, 0, true},    {5, 16, true},   {6, 3, true},    {9, 63, true},   {6, 4, false},
        {10, 0, true},  {10, 31, true},  {10, 32, false}, {10, 35, true},  {10, 34, false}, {11, 7, true},
        {13, 2, false}, {14, 3, false},  {17, 0, true},   {17, 32, true},  {17, 16, false}, {18, 32, true},
        {19, 0, true},  {19, 32, true},  {19, 44, false}, {19, 48, true},  {19, 49, false}, {19, 64, true},
        {20, 0, false}, {21, 32, false}, {22, 0, true},   {22, 32, false}, {23, 32, true},  {24, 0, true},
        {25, 16, true}, {25, 17, false}, {25, 33, true},  {25, 48, true},  {26, 3, true},   {33, 63, true},
        {26, 4, false}, {34, 32, true},  {34, 33, false}, {35, 3, false},  {45, 3, false},
    };
    for (const FlashCase& c : cases)
        EXPECT_EQ(flash_condition(c.pattern, c.row), c.fires) << c.pattern << "/" << c.row;
}

// One frame of the loop's flash handling at a timer reading.
float flash_at(int32_t t) {
    // The order matters: timeline_at derives the shared pattern and row from the new timer, and
    // flash_step reads both of them along with demo_time.
    demo_time = t;
    timeline_at(t, pattern, row);
    flash_step();
    return flash;
}

TEST(Timeline, FlashFiresOncePerRowAndFades) {
    flash = 0;
    flash_start = 0;
    flash_key = 0;
    // The show opens with a flash that fades out over 500 ms.
    EXPECT_FLOAT_EQ(flash_at(0), 1.0f);
    // The fade is the square of a linear ramp, (1 − 250/500)² = 0.25, and past 500 ms it stays at
    // 0 instead of the square rising again.
    EXPECT_FLOAT_EQ(flash_at(250), 0.25f);
    EXPECT_FLOAT_EQ(flash_at(500), 0.0f);
    EXPECT_FLOAT_EQ(flash_at(600), 0.0f);
    // Pattern 2, row 48 fires; later frames of that row do not fire again.
    int32_t at = 2 * 5100 + 48 * 79;
    EXPECT_FLOAT_EQ(flash_at(at), 1.0f);
    EXPECT_EQ(flash_start, at);
    // The key is pattern × 64 + row, here 2 × 64 + 48 = 176. Fifty ms later the row is the same,
    // so the flash only fades, to 0.9² = 0.81.
    EXPECT_EQ(flash_key, 2 * 64 + 48);
    EXPECT_FLOAT_EQ(flash_at(at + 50), (1 - 50 / 500.0f) * (1 - 50 / 500.0f));
    EXPECT_EQ(flash_start, at);
    // Row 64 of pattern 2 fires with the key of pattern 3, row 0, which then is not new.
    int32_t row64 = 2 * 5100 + 64 * 79;
    // 2 × 64 + 64 = 192 = 3 × 64 + 0, so the key does not change at 15300 ms and flash_start stays
    // where it was.
    flash_at(row64);
    EXPECT_EQ(flash_start, row64);
    flash_at(3 * 5100);
    EXPECT_EQ(flash_start, row64);
    // A row with no condition leaves the key alone.
    flash_at(3 * 5100 + 79);
    EXPECT_EQ(flash_key, 3 * 64);
    // A timer moved back before the trigger makes the flash exceed 1.
    int32_t row15 = 3 * 5100 + 15 * 79;
    EXPECT_FLOAT_EQ(flash_at(row15), 1.0f);
    // The elapsed time is −250 ms, which gives (1 + 250/500)² = 2.25, because nothing clamps the
    // fade above 1.
    EXPECT_FLOAT_EQ(flash_at(row15 - 250), 2.25f);
}

TEST(Timeline, FrameRateTextEvery200Milliseconds) {
    fps_frames = 0;
    fps_last = 0;
    fps_text = "0";
    // Eleven frames in 18 ms steps end at 198 ms, short of the 200 ms window, so the text keeps
    // its reset value.
    for (int i = 1; i <= 11; ++i) {
        demo_time = i * 18;
        fps_step();
    }
    EXPECT_EQ(std::string(fps_text.view()), "0");
    demo_time = 200;
    fps_step();  // 12 frames in 200 ms
    // The twelfth frame closes the window: 12 × 1000 / 200 = 60.00. The count restarts, and the
    // label carries a trailing NUL byte, making it 14 characters.
    EXPECT_EQ(std::string(fps_text.view()), "60.00");
    EXPECT_EQ(fps_frames, 0);
    EXPECT_EQ(std::string(fps_label.view()), std::string("FPS : [60.00]\0", 14));
    demo_time = 367;
    fps_step();
    demo_time = 500;
    fps_step();  // 2 frames in 300 ms
    EXPECT_EQ(std::string(fps_text.view()), "6.67");
    // Moved back: the text stays until 200 ms past the last update, and every frame counts then.
    for (int t : {100, 300, 600}) {
        demo_time = t;
        fps_step();
    }
    EXPECT_EQ(std::string(fps_text.view()), "6.67");
    demo_time = 700;
    fps_step();
    // Elapsed time is measured from the last update at 500 ms, so 100, 300 and 600 count as frames
    // without updating. At 700 ms the four frames give 4 × 1000 / 200 = 20.00.
    EXPECT_EQ(std::string(fps_text.view()), "20.00");
}

TEST(Timeline, OverlayLine) {
    demo_time = 12345;
    pattern = 2;
    row = 32;
    // The label's NUL byte is carried into the 39-character line, which ends with the row before
    // the pattern.
    fps_label = "FPS : [59.88]" + short_string(std::string_view("\0", 1));
    EXPECT_EQ(std::string(overlay_text().view()),
              std::string("12345 frame : 308 FPS : [59.88]\0 32 / 2", 39));
}

TEST(Timeline, SceneByPatternAndRow) {
    const struct {
        int32_t pattern, row;
        scene_id scene;
    } cases[] = {
        {0, 0, SCENE_PALETTE},      {2, 64, SCENE_PALETTE},      {3, 0, SCENE_BLUR_DIGITS},
        {5, 16, SCENE_BLUR_DIGITS}, {6, 0, SCENE_SKY_6},         {7, 0, SCENE_SKY_7},
        {8, 0, SCENE_SKY_8},        {9, 64, SCENE_SKY_9},        {10, 31, SCENE_LINE_FANS},
        {10, 32, SCENE_TITLE},      {11, 0, SCENE_MIRROR_FIELD}, {13, 64, SCENE_MIRROR_FIELD},
        {14, 0, SCENE_MORPH},       {19, 64, SCENE_MORPH},       {20, 0, SCENE_ROBOT_20},
        {21, 0, SCENE_ROBOT_21},    {22, 0, SCENE_CREDITS},      {25, 48, SCENE_CREDITS},
        {26, 0, SCENE_CUBES},       {45, 64, SCENE_CUBES},       {46, 0, SCENE_NONE},
    };
    // The cases are the first and last positions of each scene. Pattern 10 is split at row 32, and
    // pattern 46 selects no scene.
    for (const auto& c : cases)
        EXPECT_EQ(scene_select(c.pattern, c.row), c.scene) << c.pattern << "/" << c.row;
}

}  // namespace
