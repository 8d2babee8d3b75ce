/*
 * Quantises read-back pixels in place to a fixed 16-entry RGB table by the sum of absolute channel
 * differences.
 */
#include "demo/program/palette.h"

#include <cstdlib>

const uint8_t palette16[PALETTE_COLOURS][3] = {
    {204, 89, 198},  {255, 253, 255}, {65, 55, 205}, {117, 161, 236}, {131, 240, 220}, {89, 205, 54},
    {247, 238, 89},  {209, 127, 48},  {145, 95, 51}, {249, 155, 151}, {190, 53, 53},   {202, 202, 202},
    {142, 142, 142}, {91, 91, 91},    {0, 0, 0},     {255, 255, 255},
};

void palette_reduce(uint8_t* pixels, int32_t pixel_count) {
    for (int32_t p = 0; p < pixel_count; ++p) {
        uint8_t* px = pixels + p * 3;
        // The start value of 2^30 lies above the largest possible distance, 3 x 255 = 765, so
        // entry 0 is always taken first.
        int32_t best = 0, best_distance = 1 << 30;
        for (int32_t k = 0; k < PALETTE_COLOURS; ++k) {
            int32_t d = std::abs(px[0] - palette16[k][0]) + std::abs(px[1] - palette16[k][1]) +
                        std::abs(px[2] - palette16[k][2]);
            if (d <= best_distance) {
                best = k;
                best_distance = d;
            }
        }
        // Example: white (255, 255, 255) is 2 from entry 1 but 0 from entry 15, so it becomes
        // entry 15.
        for (int c = 0; c < 3; ++c) px[c] = palette16[best][c];
    }
}
