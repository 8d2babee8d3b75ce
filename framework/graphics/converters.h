// Bitmap converters and scaling. All act on level 0 only and keep the old level when they fail.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

int32_t tx32to24(txBitmap* bitmap);
int32_t tx24to32(txBitmap* bitmap);
int32_t tx24to8(txBitmap* bitmap, int32_t channel);
int32_t tx8to24(txBitmap* bitmap);
txBitmap* txIntensity(const txBitmap* bitmap, int32_t weighted);
void txPaletteTo24(const uint8_t* indices, uint8_t* output, int32_t count, const uint8_t* palette);
int32_t txScale(txBitmap* bitmap, int32_t width, int32_t height);
int32_t _Magnify(txBitmap* bitmap, int32_t width, int32_t height);
int32_t _Shrink(txBitmap* bitmap, int32_t width, int32_t height);
int32_t txInvert(txBitmap* bitmap);

// Level 0 as 8-bit samples, whatever the bitmap held: a paletted image expanded through its
// palette (3 or 4 channels, in the palette's byte order), 16-bit samples taken to the nearest
// 8-bit value; bits, channels and subtype follow, the palette is dropped. 0 (also when nothing
// had to change), or -1 with 1004 (packed grey, no known layout), 1005 (DXT blocks) or 5.
int32_t tx_to_8bit_samples(txBitmap* bitmap);

// Pixel count of level 0 when it holds width x height pixels of the given byte size, else -1.
int64_t tx_level0_pixels(const txBitmap* bitmap, int32_t bytes_per_pixel);
// Pixel count of level 0 when the bitmap's pixels are `channels` 8-bit samples each (1 grey,
// 3 colour, 4 colour and alpha), not indices, as a writer stores them; else -1.
int64_t tx_level0_samples(const txBitmap* bitmap, int32_t channels);
