// Windows bitmap reader.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

// Returns 0 when buffer is non-null and starts with "BM", else ERR_TX_NO_FILTER.
int32_t bmpCheck(const uint8_t* buffer);
txBitmap* bmpRead(const uint8_t* buffer, int32_t size);
