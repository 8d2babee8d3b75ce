#include "demo/program/scenes.h"

// Indexed by scene_id.
const scene_routine scene_routines[SCENE_COUNT] = {
    nullptr,            // SCENE_NONE
    scene_palette,      // SCENE_PALETTE
    scene_blur_digits,  // SCENE_BLUR_DIGITS
    scene_sky_6,        // SCENE_SKY_6
    scene_sky_7,        // SCENE_SKY_7
    scene_sky_8,        // SCENE_SKY_8
    scene_sky_9,        // SCENE_SKY_9
    scene_line_fans,    // SCENE_LINE_FANS
    scene_title,        // SCENE_TITLE
    nullptr,            // SCENE_MIRROR_FIELD
    nullptr,            // SCENE_MORPH
    nullptr,            // SCENE_ROBOT_20
    nullptr,            // SCENE_ROBOT_21
    nullptr,            // SCENE_CREDITS
    nullptr,            // SCENE_CUBES
};
