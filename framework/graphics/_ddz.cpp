/*
 * Reads and writes a container of DXT mipmap levels. A 14-byte header holds the magic, the 16-bit
 * width and height, the FourCC and the 16-bit level count. One record follows for each level: a
 * signed 32-bit length, then either a compressed block or raw blocks. ddzRead checks the header,
 * drops the leading levels that tx_dxt_skipped chooses, and either keeps each level's blocks or
 * decodes them through tx_dxt_decode_level; level_blocks turns each record into exactly the bytes
 * its level needs. ddzWrite produces the same layout from a kept bitmap. On any read failure the
 * partial bitmap is freed and null is returned with the code set.
 */
#include "framework/graphics/_ddz.h"

#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "framework/graphics/_dds.h"
#include "framework/graphics/read.h"

namespace {

// Header layout: magic at 0, width at 4, height at 6, FourCC at 8, level count at 12.
constexpr int32_t kHeader = 14;

// One level's DXT blocks: a view of raw bytes or an unpacked block that the caller frees.
struct LevelBlocks {
    // Points into the input buffer for a raw record, or at unpacked for a compressed one.
    const uint8_t* data = nullptr;
    int32_t size = 0;
    // Non-null only for a compressed record; the caller must free it or hand it to the bitmap.
    uint8_t* unpacked = nullptr;
};

// Reads the level record at `at` of length field L: L > 0 a compressed block of L bytes, L <= 0
// -L raw bytes. The blocks must cover at least `need` bytes, and only those are the level's (as
// the decoders read them): bytes past them would make a level OpenGL refuses to take.
// 0, or -1 with the code set.
int32_t level_blocks(const byte_reader& in, int64_t at, int32_t length, int64_t need, LevelBlocks* out) {
    if (length > 0) {
        const uint8_t* block = in.bytes(at, length);
        if (!block) return sys_fail(ERR_TX_SHORT_DATA);
        void* unpacked = nullptr;
        int32_t size = 0;
        // Returns -1 without setting a code here; ddzRead passes on whatever SYS_GetError then
        // holds.
        if (SYS_ZUncompress(block, length, &unpacked, &size) != 0) return -1;
        out->unpacked = static_cast<uint8_t*>(unpacked);
        out->data = out->unpacked;
        out->size = size;
    } else {
        out->data = in.bytes(at, -static_cast<int64_t>(length));
        out->size = -length;
    }
    // A record shorter than the level is refused. For example, a 64x64 DXT1 level needs 16 x 16 x
    // 8 = 2048 bytes. On this path any unpacked block is freed before returning.
    if (!out->data || out->size < need) {
        SYS_MEM_FREE(out->unpacked);
        return sys_fail(ERR_TX_SHORT_DATA);
    }
    // Longer data is trimmed: 2100 unpacked bytes are reported as 2048.
    out->size = static_cast<int32_t>(need);
    return 0;
}

// Does no bounds check; ddzWrite sizes the buffer for the worst case before appending.
void append(uint8_t*& out, int64_t& used, const void* data, int64_t length) {
    std::memcpy(out + used, data, length);
    used += length;
}

}  // namespace

int32_t ddzCheck(const uint8_t* buffer) {
    if (buffer && (std::memcmp(buffer, "DDZ ", 4) == 0 || std::memcmp(buffer, "VTZ ", 4) == 0)) return 0;
    return sys_fail(ERR_TX_NO_FILTER);
}

txBitmap* ddzRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    byte_reader in(buffer, size);
    uint32_t w = 0, h = 0, fourcc = 0, n = 0;
    if (!in.has(0, kHeader)) return sys_fail_null(ERR_TX_SHORT_DATA);
    in.u16le(4, &w);
    in.u16le(6, &h);
    in.u32le(8, &fourcc);
    in.u16le(12, &n);
    // The fields are cast to int16_t, so a value above 32767 becomes negative and is refused
    // below.
    auto width = static_cast<int16_t>(w), height = static_cast<int16_t>(h), count = static_cast<int16_t>(n);
    const tx_dxt_kind* kind = tx_dxt_kind_of(static_cast<int32_t>(fourcc));
    if (!kind) return sys_fail_null(ERR_TX_TYPE);
    // For example, a 256x64 image allows at most 9 levels: 256 down to 1.
    if (width <= 0 || height <= 0 || count <= 0 || count > tx_dxt_max_levels(width, height))
        return sys_fail_null(ERR_TX_SHORT_DATA);

    int32_t skipped = tx_dxt_skipped(count);
    // Blocks are kept only when TX_MODE is 1 and the format's own option is set; otherwise they
    // are decoded.
    bool keep = tx_option(TX_MODE) == 1 && tx_option(kind->gl_enum) != 0;
    txBitmap* bitmap = tx_new_bitmap("ddsRead: struct");
    if (!bitmap) return sys_fail_null(ERR_NO_MEMORY);
    bitmap->fourcc = kind->fourcc;
    bitmap->bits = kind->decoded_bits;
    // Skipping shrinks the top size, never below 1: a width of 256 with 2 levels skipped gives 64.
    bitmap->width = width >> skipped ? width >> skipped : 1;
    bitmap->height = height >> skipped ? height >> skipped : 1;
    // Kept bitmaps get type 5, the type ddzWrite requires.
    bitmap->type = keep ? 5 : 1;
    bitmap->subtype = keep ? kind->gl_enum : kind->decoded_subtype;
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][ddz][%s:%d:%s()] DDZ: %s\n", SYS_HERE, tx_path());
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]  size: %dx%d bits: %d (%s)\n", SYS_HERE, width, height, bitmap->bits,
                tx_fourcc_name(kind->fourcc));
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]  mipmap level: %d\n", SYS_HERE, count);
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]  size: %d\n", SYS_HERE, size - kHeader);
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]  decode: %s\n", SYS_HERE, keep ? "no" : "yes");
    }
    int64_t at = kHeader;
    for (int32_t i = 0; i < count; ++i) {
        int32_t lw = width >> i ? width >> i : 1, lh = height >> i ? height >> i : 1;
        int32_t length = 0;
        // INT32_MIN has no magnitude: refused with every length past the data.
        if (!in.s32le(at, &length) || length == INT32_MIN || !in.has(at + 4, length < 0 ? -int64_t{length} : length)) {
            tx_free_bitmap(bitmap);
            return sys_fail_null(ERR_TX_SHORT_DATA);
        }
        at += 4;
        // Levels below 0 were skipped by quality, and levels at or past TX_MAX_LEVELS are dropped;
        // their records are still stepped over.
        int32_t level = i - skipped;
        if (level >= 0 && level < TX_MAX_LEVELS) {
            LevelBlocks blocks;
            if (level_blocks(in, at, length, tx_dxt_level_bytes(kind, lw, lh), &blocks) != 0) {
                int32_t code = SYS_GetError();
                tx_free_bitmap(bitmap);
                return sys_fail_null(code);
            }
            if (keep) {
                // The unpacked block passes to the bitmap, which then owns it.
                bitmap->data[level] = blocks.unpacked;
                bitmap->sizes[level] = blocks.size;
                // A raw record points into the caller's buffer, so it is copied; a failed
                // allocation leaves null, which is caught below.
                if (!blocks.unpacked) {
                    bitmap->data[level] = static_cast<uint8_t*>(SYS_MemGet(blocks.size, "ddzRead: dec.nocomp."));
                    if (bitmap->data[level]) std::memcpy(bitmap->data[level], blocks.data, blocks.size);
                }
            } else {
                bitmap->data[level] = tx_dxt_decode_level(kind, blocks.data, lw, lh, &bitmap->sizes[level],
                                                          "ddzRead: bitmap (mipmap, decompress)");
                // The decoded pixels are a new block, so the unpacked blocks are no longer needed.
                SYS_MEM_FREE(blocks.unpacked);
            }
            if (!bitmap->data[level]) {
                int32_t code = SYS_GetError();
                tx_free_bitmap(bitmap);
                return sys_fail_null(code ? code : ERR_NO_MEMORY);
            }
            bitmap->levels = level + 1;
        }
        // The step is the length's magnitude, whether the record was compressed or raw.
        at += length < 0 ? -int64_t{length} : length;
    }
    return bitmap;
}

// Only a DDS image whose levels are still DXT blocks: each level goes out as a compressed block
// when that is smaller, else raw (also when compression fails).
int32_t ddzWrite(const char* path, txBitmap* bitmap) {
    SYS_ClearError();
    if (!path || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    // Only DDS bitmaps whose levels are kept DXT blocks (type 5) can be written.
    if (bitmap->format != TX_FORMAT_DDS || bitmap->type != 5) return sys_fail(ERR_TX_NO_FILTER);
    // Width and height must fit the 16-bit header fields.
    if (bitmap->width <= 0 || bitmap->width > INT16_MAX || bitmap->height <= 0 || bitmap->height > INT16_MAX ||
        bitmap->levels < 1 || bitmap->levels > TX_MAX_LEVELS)
        return sys_fail(ERR_INVALID_ARGUMENT);
    bool verbose = tx_option(TX_VERBOSE) != 0;
    if (verbose) {
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]  write : %s\n", SYS_HERE, path);
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]   - size : %dx%d\n", SYS_HERE, bitmap->width, bitmap->height);
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]   - mipmap level: %d\n", SYS_HERE, bitmap->levels);
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]   - fourcc : %s\n", SYS_HERE, tx_fourcc_name(bitmap->fourcc));
    }
    // Room for every level raw: a stored block is only used when it is smaller.
    int64_t capacity = kHeader;
    // For example, levels of 2048 and 512 bytes give 14 + 2052 + 516 = 2582 bytes.
    for (int32_t i = 0; i < bitmap->levels; ++i) capacity += 4 + (bitmap->sizes[i] > 0 ? bitmap->sizes[i] : 0);
    if (capacity > INT32_MAX) return sys_fail(ERR_INVALID_ARGUMENT);
    auto* file = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(capacity), "ddzWrite"));
    if (!file) return sys_fail(ERR_NO_MEMORY);
    int64_t used = 0;
    uint8_t header[kHeader];
    std::memcpy(header, "VTZ ", 4);
    tx_put_u16le(header + 4, static_cast<uint32_t>(bitmap->width));
    tx_put_u16le(header + 6, static_cast<uint32_t>(bitmap->height));
    tx_put_u32le(header + 8, static_cast<uint32_t>(bitmap->fourcc));
    tx_put_u16le(header + 12, static_cast<uint32_t>(bitmap->levels));
    append(file, used, header, kHeader);
    int64_t stored = 0, raw = 0;
    for (int32_t i = 0; i < bitmap->levels; ++i) {
        // A level with no data or no size becomes a zero-length record.
        int32_t level_size = bitmap->data[i] && bitmap->sizes[i] > 0 ? bitmap->sizes[i] : 0;
        void* block = nullptr;
        int32_t block_size = 0;
        // A block is used only when compression succeeds and gives strictly fewer bytes, so the
        // raw-sized capacity is never exceeded.
        bool packed = level_size > 0 && SYS_ZCompress(bitmap->data[i], level_size, &block, &block_size) == 0 &&
                      block_size < level_size;
        uint8_t length[4];
        // A negative length marks raw bytes, which level_blocks reads back as -L bytes.
        tx_put_u32le(length, static_cast<uint32_t>(packed ? block_size : -level_size));
        append(file, used, length, 4);
        if (packed) {
            append(file, used, block, block_size);
            if (verbose) {
                SYS_Log(1, "[TL][ddz][%s:%d:%s()]   - level %d : ", SYS_HERE, i);
                SYS_Log(0, "%d -> %d (%.2f%%)\n", level_size, block_size, 100.0 * block_size / level_size);
            }
        } else {
            if (level_size) append(file, used, bitmap->data[i], level_size);
            if (verbose) {
                SYS_Log(1, "[TL][ddz][%s:%d:%s()]   - level %d : ", SYS_HERE, i);
                SYS_Log(0, "not compressed\n");
            }
        }
        // Any compressed block is freed here, including one that was not used.
        SYS_MEM_FREE(block);
        stored += packed ? block_size : level_size;
        raw += level_size;
    }
    if (verbose)
        SYS_Log(1, "[TL][ddz][%s:%d:%s()]   - compressed : %.2f%%\n", SYS_HERE, raw ? 100.0 * stored / raw : 0.0);
    // The buffer is freed whatever the write returns.
    int32_t result = tx_write_file(path, file, used, ERR_CANNOT_CREATE, ERR_CANNOT_CREATE);
    SYS_MEM_FREE(file);
    return result;
}
