// Input callbacks that serve one image from memory under one name, for the fuzz targets and the
// benchmarks: the loader's whole path (detection, decoding, companion lookup) without a disk,
// decoding from the caller's bytes where they lie.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/read.h"

namespace txmemory {

inline const uint8_t* image_bytes = nullptr;
inline int32_t image_size = 0;
inline const char* const kName = "memory.img";

inline int32_t open(const char* path) {
    SYS_ClearError();
    return path && std::strcmp(path, kName) == 0 ? 0 : sys_fail(ERR_NO_FILE);
}
// The file's bytes, then zero padding as the default reader gives.
inline uint8_t* read() {
    auto* b = static_cast<uint8_t*>(SYS_MemGet(image_size + TX_CHECK_PADDING, "txmemory"));
    if (b && image_size > 0) std::memcpy(b, image_bytes, image_size);
    return b;
}
inline int32_t size() { return image_size; }
inline int32_t close() { return 0; }
inline int32_t exists(const char* path) { return open(path) == 0 ? image_size : -1; }
// The bytes where they lie, as the default callbacks lend a pack entry's buffer.
inline const uint8_t* lend(int32_t* size) {
    *size = image_size;
    return image_bytes;
}

// Serves the bytes and loads them through txLoad; returns the bitmap (or null).
inline txBitmap* load(const void* data, int32_t bytes) {
    static const txFunctions functions = {open, read, size, close, exists};
    txInit(&functions);
    tx_set_lender(lend);
    image_bytes = static_cast<const uint8_t*>(data);
    image_size = bytes;
    return txLoad(kName);
}

}  // namespace txmemory
