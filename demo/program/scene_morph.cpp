#include "demo/program/scene_morph.h"

#include <cstdlib>

#include "demo/modules/runtime.h"

void morph_bands(int32_t scene_time, int32_t face_count, int32_t& p1, int32_t& p2) {
    p1 = int_mod(scene_time * 10, face_count);
    p2 = face_count - int_mod(scene_time * 6, face_count);
}

float morph_band_weight(int32_t face, int32_t band) {
    long double w = 1 - std::abs(face - band) / 100.0L;
    return w < 0 ? 0.0f : static_cast<float>(w);
}

float morph_fraction(float s, int32_t face) { return static_cast<float>(s / 10000.0L - face / 12000.0L); }
