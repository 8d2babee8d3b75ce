#include "demo/program/scene_trails.h"

#include <cmath>

#include "demo/modules/runtime.h"

uint8_t trail_buffer[TRAIL_WIDTH * TRAIL_HEIGHT * 3];
int32_t trail_strobe;

namespace {

constexpr int32_t kPixels = TRAIL_WIDTH * TRAIL_HEIGHT;

bool covered(const uint8_t* readback, int32_t pixel) {
    return pixel >= 0 && pixel < kPixels && readback[pixel * 3] != 0;
}

}  // namespace

void trail_fade(uint8_t* trail) {
    for (int32_t i = 0; i < kPixels * 3; ++i) trail[i] = static_cast<uint8_t>(round_even(trail[i] * 0.57L));
}

void trail_outline(const uint8_t* readback, uint8_t* trail) {
    for (int32_t p = 0; p < kPixels; ++p) {
        if (readback[p * 3] == 0) continue;
        bool edge = !covered(readback, p - 1) || !covered(readback, p + 1) ||
                    !covered(readback, p - TRAIL_WIDTH) || !covered(readback, p + TRAIL_WIDTH);
        uint8_t value = edge ? 255 : 0;
        trail[p * 3] = trail[p * 3 + 1] = trail[p * 3 + 2] = value;
    }
}

float trail_strobe_step() {
    float k = trail_strobe * 0.2f;
    trail_strobe = trail_strobe == 1 ? 0 : 1;
    return k;
}

int32_t trail_row_band(int32_t t) { return (t / 6) % 110 + 1; }
int32_t trail_column_band(int32_t t) { return (t / 4) % 198 + 1; }

trail_line trail_streak(int32_t x, int32_t y, int32_t r1, int32_t r2, int32_t t) {
    long double px = (x - 100) / 100.0L + r1 / 100000.0L;
    long double py = (y - 56) / 56.0L + r2 / 100000.0L;
    long double cx = std::sin(t / 290.0L) / 4, cy = std::cos(t / 250.0L) / 5;
    return {static_cast<float>(px), static_cast<float>(py), static_cast<float>((px - cx) * 4 + px),
            static_cast<float>((py - cy) * 4 + py)};
}
