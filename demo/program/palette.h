// The opening scene's colour reduction: every read-back pixel becomes the nearest of 16 fixed
// colours.
#pragma once
#include <cstdint>

constexpr int32_t PALETTE_COLOURS = 16;
extern const uint8_t palette16[PALETTE_COLOURS][3];

// Each pixel (3 bytes, R, G, B) becomes the palette entry at the least sum of absolute channel
// differences; a later entry wins a tie.
void palette_reduce(uint8_t* pixels, int32_t pixel_count);
