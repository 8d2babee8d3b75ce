// The closing scene (patterns 26 to 45): the small vehicle on a scrolling desert under a sky dome
// while two thousand spinning cubes slide past and sink to the ground; the world is blurred
// through a corner of the window and the vehicle drawn sharp on top, then the greetings, the
// flash and the fade to black.
#pragma once
#include <cstdint>

// Height of the pair of cubes i at scene time s (ms): it starts at 500 and falls by one unit every
// 3 ms once s / 3 + 33.3 i passes the adjustable value, down to 50.
float cube_height(float s, int32_t i, int32_t adjust);
// Position of the pair along x: 100 apart, sliding one unit per ms.
int32_t cube_x(int32_t scene_time, int32_t i);

// The camera of both passes: it bobs and swings with s, and looks at a centre shaken by the
// frame's jitter.
struct cubes_camera {
    double eye[3];
    double centre[3];
    float turn;  // degrees about z
};
cubes_camera cubes_camera_at(float s, const float jitter[3]);

// The time at which the closing fade layers are drawn: 1000 at s = 43350, falling by 1 every
// 2.55 ms after that.
float cubes_blackfade_time(float s);
