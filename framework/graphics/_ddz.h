// VTZ reader and writer: DXT levels each stored as a compressed block or raw.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

int32_t ddzCheck(const uint8_t* buffer);
txBitmap* ddzRead(const uint8_t* buffer, int32_t size);
int32_t ddzWrite(const char* path, txBitmap* bitmap);
