// Compressed blocks: a 12-byte little-endian header (unpacked size, packed size, CRC-32 of the
// packed bytes) followed by a zlib stream.
#pragma once
#include <cstdint>

constexpr int32_t SYS_Z_HEADER_SIZE = 12;
// Largest unpacked size a block may announce: the show's biggest entry is a few megabytes.
constexpr uint32_t SYS_Z_MAX_UNPACKED = 1u << 30;

void SYS_ZSetLevel(uint32_t level);
// Packs length bytes into a new tracked block; *size gets the block's total size.
int32_t SYS_ZCompress(const void* data, int32_t length, void** block, int32_t* size);
// Unpacks a block of length bytes into a new tracked buffer of the announced size. A stream that
// gives fewer or more bytes than announced, or does not end, fails with code 8.
int32_t SYS_ZUncompress(const void* block, int32_t length, void** out, int32_t* size);
int32_t SYS_ZCrc32(const void* data, int32_t length);
int32_t SYS_ZAdler32(const void* data, int32_t length);

// The unpacked size a block of length bytes announces, after the checks SYS_ZUncompress makes
// before it allocates (header present, packed size inside the block, size within what deflate
// can give and the cap); -1 with code 8 otherwise. Needs only the header's 12 bytes in memory.
int32_t sys_z_unpacked_size(const void* header, int64_t length);
