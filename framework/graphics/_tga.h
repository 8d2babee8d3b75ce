// Targa reader and writer.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

// Returns 0 for a recognised header, else ERR_TX_NO_FILTER.
int32_t tgaCheck(const uint8_t* buffer);
// Null, with the error set, after any failure.
txBitmap* tgaRead(const uint8_t* buffer, int32_t size);
int32_t tgaWrite(const char* path, txBitmap* bitmap);
