// Binary PNM (P5 grey, P6 colour) reader and writer.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

int32_t pnmCheck(const uint8_t* buffer);
txBitmap* pnmRead(const uint8_t* buffer, int32_t size);
int32_t pnmWrite(const char* path, txBitmap* bitmap);
