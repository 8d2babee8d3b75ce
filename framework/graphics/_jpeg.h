// JPEG reader and writer over libjpeg, decoding from memory.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

struct jpeg_decompress_struct;

int32_t jpegCheck(const uint8_t* buffer);
txBitmap* jpegRead(const uint8_t* buffer, int32_t size);
int32_t jpegWrite(const char* path, txBitmap* bitmap);
// Writes one JPEG file from rows of width x components bytes (1 grey, 3 R,G,B).
int32_t JPGWRITE(const char* path, const uint8_t* pixels, int32_t width, int32_t height, int32_t components);
// The work of the scans the last jpegRead decoded (units of 1/14 of a first scan's block visit),
// and the most its frame allowed; both 0 for a frame in one scan.
struct jpegWork {
    int64_t done = 0;
    int64_t allowed = 0;
};
jpegWork jpegScanWork();
// Installs the process-wide memory source over buffer; the buffer is not copied.
void jpegMemorySource(jpeg_decompress_struct* decompressor, const uint8_t* buffer, int32_t size);
