/*
 * Checks palette_reduce, which rewrites packed RGB pixels in place to the nearest palette entry.
 * The case comments fit distance as the sum of channel differences, with the later entry winning a
 * tie: grey 128 lies 14 x 3 = 42 from grey 142.
 */
#include "demo/program/palette.h"

#include <gtest/gtest.h>

namespace {

TEST(Palette, NearestEntryLaterWinsTies) {
    const struct {
        uint8_t in[3], out[3];
    } cases[] = {
        {{255, 254, 255}, {255, 255, 255}},  // distance 1 to entries 1 and 15
        {{204, 89, 198}, {204, 89, 198}},    // an entry keeps its colour
        {{0, 0, 0}, {0, 0, 0}},
        {{128, 128, 128}, {142, 142, 142}},  // entry 12 at distance 42
        {{200, 120, 50}, {209, 127, 48}},
    };
    // Packs every case into one buffer, three bytes a pixel, reduced by a single call with the
    // pixel count.
    uint8_t pixels[sizeof cases / sizeof cases[0] * 3];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        for (int c = 0; c < 3; ++c) pixels[i * 3 + c] = cases[i].in[c];
    palette_reduce(pixels, sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pixels[i * 3 + c], cases[i].out[c]) << i << "/" << c;
}

}  // namespace
