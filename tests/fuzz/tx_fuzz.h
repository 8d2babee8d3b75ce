// One image filter's fuzz target: the input behind a fixed prefix that keeps detection on the
// filter, loaded through the texture loader from memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/graphics/TL.h"
#include "tests/graphics/tx_memory.h"

inline int tx_fuzz_load(const std::string& prefix, const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    std::string bytes = prefix + std::string(reinterpret_cast<const char*>(data), size);
    txBitmap* bitmap = txmemory::load(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (bitmap) txFree(&bitmap);
    return 0;
}

// A DXT file: the first input byte sets the keep flags (bit 0) and the texture quality (the rest).
inline int tx_fuzz_dxt(const char* magic, const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    for (int32_t kind : {TX_DXT1, TX_DXT3, TX_DXT5}) txOptions(kind, data[0] & 1);
    txOptions(TX_QUALITY, (data[0] >> 1) % 3);
    int result = tx_fuzz_load(magic, data + 1, size - 1);
    txOptions(TX_QUALITY, 0);
    return result;
}
