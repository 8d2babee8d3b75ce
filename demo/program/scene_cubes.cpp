#include "demo/program/scene_cubes.h"

#include <cmath>

float cube_height(float s, int32_t i, int32_t adjust) {
    long double z = 500 - s / 3.0L - 33.3L * i + adjust;
    if (z > 500) z = 500;
    if (z < 50) z = 50;
    return static_cast<float>(z);
}

int32_t cube_x(int32_t scene_time, int32_t i) { return 100 * i + scene_time - 100000; }

cubes_camera cubes_camera_at(float s, const float jitter[3]) {
    long double swing = std::sin(s / 4000.0L);
    cubes_camera c{};
    c.eye[0] = 0.1f;
    c.eye[1] = 62.1f;
    c.eye[2] = static_cast<float>(60.2L + 20 * swing);
    c.centre[0] = jitter[0];
    c.centre[1] = jitter[1];
    c.centre[2] = static_cast<float>(40.0L + jitter[2]);
    c.turn = static_cast<float>(270 + 45 * swing);
    return c;
}

float cubes_blackfade_time(float s) { return static_cast<float>(1000 - (s - 43350.0L) / 2.55L); }
