// The scenes of the show and the table that picks one by the timeline. A scene routine draws one
// frame: it reads demo_time, pattern, row and flash (timeline.h) and the main body's assets
// (demo.h), may change any drawing state, and finds only what the frame loop resets.
#pragma once
#include <cstdint>

using scene_routine = void (*)();

// Patterns 0-2: the vehicle rendered small, read back and reduced to 16 colours.
void scene_palette();
// Patterns 3-5: blur passes and digit columns.
void scene_blur_digits();
// Patterns 6-9: sky, vehicle column and blur; one routine each.
void scene_sky_6();
void scene_sky_7();
void scene_sky_8();
void scene_sky_9();
// Pattern 10, rows 0-31: vehicle column with line fans; rows 32-64: the title.
void scene_line_fans();
void scene_title();
// Patterns 11-13: mirrored vehicle field.
void scene_mirror_field();
// Patterns 14-19: wireframe morph and digit columns.
void scene_morph();
// Patterns 20 and 21: robot outline trails; one routine each.
void scene_robot_20();
void scene_robot_21();
// Patterns 22-25: robot outline trails with credits.
void scene_credits();
// Patterns 26-45: vehicle under falling cubes.
void scene_cubes();

// The scenes by the frame loop's order of tests; SCENE_NONE for patterns from 46 up.
enum scene_id : int32_t {
    SCENE_NONE,
    SCENE_PALETTE,       // pattern < 3
    SCENE_BLUR_DIGITS,   // 2 < pattern < 6
    SCENE_SKY_6,         // pattern 6
    SCENE_SKY_7,         // pattern 7
    SCENE_SKY_8,         // pattern 8
    SCENE_SKY_9,         // pattern 9
    SCENE_LINE_FANS,     // pattern 10 and row < 32
    SCENE_TITLE,         // pattern 10 and row > 31
    SCENE_MIRROR_FIELD,  // 10 < pattern < 14
    SCENE_MORPH,         // 13 < pattern < 20
    SCENE_ROBOT_20,      // pattern 20
    SCENE_ROBOT_21,      // pattern 21
    SCENE_CREDITS,       // 21 < pattern < 26
    SCENE_CUBES,         // 25 < pattern < 46
    SCENE_COUNT
};

// The scene of a timeline position (pure; timeline.cpp).
scene_id scene_select(int32_t pattern, int32_t row);

// The routine of each scene_id, null for SCENE_NONE (scenes.cpp).
extern const scene_routine scene_routines[SCENE_COUNT];
