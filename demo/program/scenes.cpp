#include "demo/program/scenes.h"

// Indexed by scene_id.
const scene_routine scene_routines[SCENE_COUNT] = {
    nullptr,             // SCENE_NONE
    scene_palette,       // SCENE_PALETTE
    scene_blur_digits,   // SCENE_BLUR_DIGITS
    scene_sky_6,         // SCENE_SKY_6
    scene_sky_7,         // SCENE_SKY_7
    scene_sky_8,         // SCENE_SKY_8
    scene_sky_9,         // SCENE_SKY_9
    scene_line_fans,     // SCENE_LINE_FANS
    scene_title,         // SCENE_TITLE
    scene_mirror_field,  // SCENE_MIRROR_FIELD
    scene_morph,         // SCENE_MORPH
    scene_robot_20,      // SCENE_ROBOT_20
    scene_robot_21,      // SCENE_ROBOT_21
    scene_credits,       // SCENE_CREDITS
    scene_cubes,         // SCENE_CUBES
};
