/*
 * Turns a timer reading into pattern and row, and keeps the per-frame flash and frame-rate state
 * in globals. flash_step reads demo_time, pattern and row, so these must be set for the frame
 * before it runs. fps_step and overlay_text read the same globals. scene_select maps a pattern and
 * row onto the scene table's index.
 */
#include "demo/program/timeline.h"

#include <cstdio>

#include "demo/program/scenes.h"

int32_t demo_time = 0;
int32_t pattern = 0;
int32_t row = 0;
float flash = 0;
int32_t flash_start = 0;
int32_t flash_key = 0;
int32_t fps_frames = 0;
int32_t fps_last = 0;
constinit short_string fps_text = "0";
constinit short_string fps_label;

namespace {

// 5100 / 79 gives 64 whole rows and a remainder, so rows run from 0 to 64.
constexpr int32_t kPatternMs = 5100, kRowMs = 79;
constexpr int32_t kFirstRebase = 26775, kSecondRebase = 127500;

// A flash condition: a range of patterns and a rule on the row.
enum class rows { any, below, above, at, at_or_above_every_4, above_every_4, every_4, every_16 };
// value is the row the rule compares with; any, every_4 and every_16 ignore it.
struct flash_rule {
    int32_t first, last;  // patterns
    rows rule;
    int32_t value;
};

// In the order the show tests them; all of them fire the same flash.
constexpr flash_rule kFlashRules[] = {
    {2, 2, rows::above, 47},
    {3, 4, rows::every_16, 0},
    {5, 5, rows::any, 0},
    {10, 10, rows::below, 32},
    {10, 10, rows::above_every_4, 31},
    {6, 9, rows::every_4, 0},
    {11, 13, rows::every_4, 0},
    {19, 19, rows::at_or_above_every_4, 48},
    {17, 17, rows::at, 0},
    {17, 17, rows::at, 32},
    {18, 18, rows::at, 0},
    {18, 18, rows::at, 32},
    {19, 19, rows::at, 0},
    {19, 19, rows::at, 32},
    {22, 22, rows::at, 0},
    {23, 23, rows::at, 0},
    {23, 23, rows::at, 32},
    {24, 24, rows::at, 0},
    {24, 24, rows::at, 32},
    {25, 25, rows::at, 0},
    {25, 25, rows::at, 16},
    {25, 25, rows::at, 32},
    {25, 25, rows::above, 32},
    {26, 33, rows::every_4, 0},
    {34, 34, rows::below, 33},
};

// Rows count from 0, so (r + 1) % 4 == 0 fires on rows 3, 7, 11 and so on, and every_16 fires on
// 15, 31, 47 and 63. at_or_above_every_4 with 48 fires on 48, 52, 56, 60 and 64; above_every_4
// with 31 fires on 35, 39, ..., 63.
bool holds(const flash_rule& f, int32_t p, int32_t r) {
    if (p < f.first || p > f.last) return false;
    switch (f.rule) {
        case rows::any:
            return true;
        case rows::below:
            return r < f.value;
        case rows::above:
            return r > f.value;
        case rows::at:
            return r == f.value;
        case rows::at_or_above_every_4:
            return r >= f.value && r % 4 == 0;
        case rows::above_every_4:
            return r > f.value && (r + 1) % 4 == 0;
        case rows::every_4:
            return (r + 1) % 4 == 0;
        case rows::every_16:
            return (r + 1) % 16 == 0;
    }
    return false;
}

}  // namespace

void timeline_at(int32_t t, int32_t& pattern_out, int32_t& row_out) {
    pattern_out = t / kPatternMs;
    row_out = t % kPatternMs / kRowMs;
    // Each later block overwrites the earlier result. Example: 26775 gives pattern 6, row 0,
    // instead of pattern 5, row 16.
    if (t >= kFirstRebase) {
        pattern_out = (t - kFirstRebase) / kPatternMs + 6;
        row_out = (t - kFirstRebase) % kPatternMs / kRowMs;
    }
    // The test is strictly after: 127500 still gives pattern 25, row 48, and 127501 gives pattern
    // 26, row 0.
    if (t > kSecondRebase) {
        pattern_out = (t - kSecondRebase) / kPatternMs + 26;
        row_out = (t - kSecondRebase) % kPatternMs / kRowMs;
    }
}

bool flash_condition(int32_t pattern_at, int32_t row_at) {
    for (const flash_rule& f : kFlashRules)
        if (holds(f, pattern_at, row_at)) return true;
    return false;
}

void flash_step() {
    int32_t key = pattern * 64 + row;
    // The key keeps a condition that holds for a whole row from firing again on each frame of that
    // row.
    if (key != flash_key && flash_condition(pattern, row)) {
        flash = 1.0f;
        flash_start = demo_time;
        flash_key = key;
    }
    // The fade is recomputed from flash_start on every frame. Example: 250 ms after a trigger, 1 -
    // 0.5 = 0.5, squared to 0.25; after 600 ms the result is -0.2, which stays unsquared and is
    // clamped to 0.
    flash = static_cast<float>(1.0L - static_cast<long double>(demo_time - flash_start) / 500.0L);
    if (flash > 0) flash = static_cast<float>(static_cast<long double>(flash) * flash);
    if (flash < 0) flash = 0;
}

void fps_step() {
    ++fps_frames;
    int32_t elapsed = demo_time - fps_last;
    if (elapsed >= 200) {
        // Example: 10 frames in 250 ms give 40.00.
        long double rate = static_cast<long double>(fps_frames) / elapsed * 1000.0L;
        char text[64];
        int n = std::snprintf(text, sizeof text, "%.2Lf", rate);
        fps_text.assign(std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0));
        fps_last = demo_time;
        fps_frames = 0;
    }
    fps_label = "FPS : [" + fps_text + "]" + std::string_view("\0", 1);
}

short_string overlay_text() {
    return short_int(demo_time) + " frame : " + short_int(demo_time / 40) + " " + fps_label + " " +
           short_int(row) + " / " + short_int(pattern);
}

scene_id scene_select(int32_t pattern_at, int32_t row_at) {
    if (pattern_at < 3) return SCENE_PALETTE;
    if (pattern_at < 6) return SCENE_BLUR_DIGITS;
    // The four sky scenes follow each other in scene_id, so pattern 8 maps to SCENE_SKY_6 + 2 =
    // SCENE_SKY_8.
    if (pattern_at < 10) return static_cast<scene_id>(SCENE_SKY_6 + (pattern_at - 6));
    if (pattern_at == 10) return row_at < 32 ? SCENE_LINE_FANS : SCENE_TITLE;
    if (pattern_at < 14) return SCENE_MIRROR_FIELD;
    if (pattern_at < 20) return SCENE_MORPH;
    if (pattern_at == 20) return SCENE_ROBOT_20;
    if (pattern_at == 21) return SCENE_ROBOT_21;
    if (pattern_at < 26) return SCENE_CREDITS;
    if (pattern_at < 46) return SCENE_CUBES;
    return SCENE_NONE;
}
