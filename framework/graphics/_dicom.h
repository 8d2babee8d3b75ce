// DICOM reader for 8-bit explicit-VR little-endian images.
#pragma once
#include <cstdint>

#include "framework/graphics/TL.h"

int32_t dicomCheck(const uint8_t* buffer);
txBitmap* dicomRead(const uint8_t* buffer, int32_t size);
