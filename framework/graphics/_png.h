// PNG reader and writer over libpng.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

int32_t pngCheck(const uint8_t* buffer);
txBitmap* pngRead(const uint8_t* buffer, int32_t size);
int32_t pngWrite(const char* path, txBitmap* bitmap);
