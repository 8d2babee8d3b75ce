// Patterns 11 to 13: a square field of 49 tracked vehicles on a translucent blue floor that
// mirrors them, under a camera that changes its set-up every four rows.
#pragma once
#include <cstdint>

// The camera of a frame: the set-up chosen by (row div 4) mod 4, and the travel c = s / 80 along
// -y of the moving set-ups.
struct mirror_camera {
    double eye[3];
    double centre[3];
};
mirror_camera mirror_camera_at(int32_t row, float c);
