// DDS reader for DXT1, DXT3 and DXT5 images, and the DXT block decoders.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

int32_t ddsCheck(const uint8_t* buffer);
txBitmap* ddsRead(const uint8_t* buffer, int32_t size);

// Decode one level of width x height pixels into rows of width x bits / 8 bytes, R, G, B(, A).
// src holds ((width + 3) / 4) x ((height + 3) / 4) blocks.
void dxt1Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits);
void dxt3Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits);
void dxt5Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits);

// What the DDS and VTZ readers share: the DXT kind of a FourCC, the level plan and the decoding.
struct tx_dxt_kind {
    int32_t fourcc;
    int32_t gl_enum;       // subtype of kept images and the keep-flag code
    int32_t block_bytes;   // 8 or 16 per 4 x 4 pixels
    int32_t decoded_bits;  // 24 or 32
    int32_t decoded_subtype;
    void (*decode)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
    // The same, writing B, G, R(, A) when its last argument is true.
    void (*decode_ordered)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, bool);
};

// The kind of a FourCC, or null for another one.
const tx_dxt_kind* tx_dxt_kind_of(int32_t fourcc);
// Bytes of the blocks of one level of w x h pixels.
int64_t tx_dxt_level_bytes(const tx_dxt_kind* kind, int64_t w, int64_t h);
// Most levels an image of that size can have: down to 1 x 1.
int32_t tx_dxt_max_levels(int64_t width, int64_t height);
// Levels the texture quality skips in a file of count levels: at least one level stays.
int32_t tx_dxt_skipped(int32_t count);
// The log name of a FourCC: "DXT1", "DXT3", "DXT5" or "unknown".
const char* tx_fourcc_name(int32_t fourcc);
// A decoded level of w x h pixels in a new block (at least 64 bytes), R, G, B(, A) or, when bgr,
// B, G, R(, A); null with 5.
uint8_t* tx_dxt_decode_level(const tx_dxt_kind* kind, const uint8_t* blocks, int32_t w, int32_t h,
                             int32_t* size, const char* label, bool bgr = false);
