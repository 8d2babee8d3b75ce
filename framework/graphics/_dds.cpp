#include "framework/graphics/_dds.h"

#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/read.h"

namespace {

// A 5:6:5 colour widened by shifts, without replicating the high bits.
void expand565(uint32_t c, uint32_t rgb[3]) {
    rgb[0] = ((c >> 11) & 31) << 3;
    rgb[1] = ((c >> 5) & 63) << 2;
    rgb[2] = (c & 31) << 3;
}

// The four R, G, B, A entries of a colour block. four_colour forces the rule of c0 > c1.
void block_colours(const uint8_t* block, bool four_colour, uint8_t colours[4][4]) {
    uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    uint32_t a[3], b[3];
    expand565(c0, a);
    expand565(c1, b);
    for (int k = 0; k < 3; ++k) {
        colours[0][k] = static_cast<uint8_t>(a[k]);
        colours[1][k] = static_cast<uint8_t>(b[k]);
        if (four_colour || c0 > c1) {
            colours[2][k] = static_cast<uint8_t>((2 * a[k] + b[k] + 1) / 3);
        } else {
            colours[2][k] = static_cast<uint8_t>((a[k] + b[k]) / 2);
        }
        colours[3][k] = static_cast<uint8_t>((a[k] + 2 * b[k] + 1) / 3);
    }
    colours[0][3] = colours[1][3] = colours[2][3] = 255;
    // Three-colour mode: the fourth entry keeps its colour and is transparent.
    colours[3][3] = four_colour || c0 > c1 ? 255 : 0;
}

// Walks the blocks of a level; put(block, x, y) writes the 4 x 4 pixels at (x, y).
template <class Put>
void for_each_block(const uint8_t* src, int32_t width, int32_t height, int32_t block_bytes, Put put) {
    for (int32_t y = 0; y < height; y += 4)
        for (int32_t x = 0; x < width; x += 4, src += block_bytes) put(src, x, y);
}

// Writes the first p bytes of rgba to pixel (x, y) when it lies inside the level. The usual
// sizes are copied as constants: a copy of a variable size is a library call per pixel.
inline void put_pixel(uint8_t* dst, int32_t width, int32_t height, int32_t p, int32_t x, int32_t y,
                      const uint8_t* rgba) {
    if (x >= width || y >= height) return;
    uint8_t* at = dst + (static_cast<int64_t>(y) * width + x) * p;
    if (p == 4) {
        std::memcpy(at, rgba, 4);
    } else if (p == 3) {
        std::memcpy(at, rgba, 3);
    } else {
        std::memcpy(at, rgba, p);
    }
}

void put_colour_block(const uint8_t* block, bool four_colour, const uint8_t alpha[16], uint8_t* dst, int32_t width,
                      int32_t height, int32_t p, int32_t x, int32_t y) {
    uint8_t colours[4][4];
    block_colours(block, four_colour, colours);
    uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | static_cast<uint32_t>(block[7]) << 24;
    for (int32_t k = 0; k < 16; ++k) {
        uint8_t rgba[4];
        std::memcpy(rgba, colours[(indices >> (2 * k)) & 3], 4);
        if (alpha) rgba[3] = alpha[k];
        put_pixel(dst, width, height, p, x + (k & 3), y + (k >> 2), rgba);
    }
}

void log_level(int32_t width, int32_t height, int32_t p) {
    SYS_Log(1, "[TL][dds][%s:%d:%s()] wxh %dx%d\n", SYS_HERE, width, height);
    SYS_Log(1, "[TL][dds][%s:%d:%s()] d: %d\n", SYS_HERE, p);
}

const tx_dxt_kind kinds[3] = {
    {tx_fourcc("DXT1"), TX_DXT1, 8, 24, 0, dxt1Decompress},
    {tx_fourcc("DXT3"), TX_DXT3, 16, 32, 2, dxt3Decompress},
    {tx_fourcc("DXT5"), TX_DXT5, 16, 32, 2, dxt5Decompress},
};

}  // namespace

void dxt1Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits) {
    int32_t p = bits / 8;
    log_level(width, height, p);
    for_each_block(src, width, height, 8, [&](const uint8_t* block, int32_t x, int32_t y) {
        put_colour_block(block, false, nullptr, dst, width, height, p, x, y);
    });
}

void dxt3Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits) {
    int32_t p = bits / 8;
    log_level(width, height, p);
    for_each_block(src, width, height, 16, [&](const uint8_t* block, int32_t x, int32_t y) {
        uint8_t alpha[16];
        for (int32_t k = 0; k < 16; ++k) alpha[k] = static_cast<uint8_t>(((block[k / 2] >> (4 * (k & 1))) & 15) * 17);
        put_colour_block(block + 8, true, alpha, dst, width, height, p, x, y);
    });
}

void dxt5Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits) {
    int32_t p = bits / 8;
    log_level(width, height, p);
    for_each_block(src, width, height, 16, [&](const uint8_t* block, int32_t x, int32_t y) {
        uint32_t a0 = block[0], a1 = block[1], table[8] = {a0, a1};
        if (a1 < a0) {
            for (uint32_t i = 1; i < 7; ++i) table[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
        } else {
            for (uint32_t i = 1; i < 5; ++i) table[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
            table[6] = 0;
            table[7] = 255;
        }
        uint8_t alpha[16];
        for (int32_t half = 0; half < 2; ++half) {
            const uint8_t* b = block + 2 + 3 * half;
            uint32_t bits24 = b[0] | b[1] << 8 | b[2] << 16;
            for (int32_t k = 0; k < 8; ++k) alpha[8 * half + k] = static_cast<uint8_t>(table[(bits24 >> (3 * k)) & 7]);
        }
        put_colour_block(block + 8, true, alpha, dst, width, height, p, x, y);
    });
}

const tx_dxt_kind* tx_dxt_kind_of(int32_t fourcc) {
    for (const tx_dxt_kind& k : kinds)
        if (k.fourcc == fourcc) return &k;
    return nullptr;
}

int64_t tx_dxt_level_bytes(const tx_dxt_kind* kind, int64_t w, int64_t h) {
    return ((w + 3) / 4) * ((h + 3) / 4) * kind->block_bytes;
}

int32_t tx_dxt_max_levels(int64_t width, int64_t height) {
    int32_t n = 1;
    for (int64_t side = width > height ? width : height; side > 1; side >>= 1) ++n;
    return n;
}

int32_t tx_dxt_skipped(int32_t count) {
    int32_t quality = tx_option(TX_QUALITY);
    int32_t skip = count < 2 ? 0 : quality == 1 ? 1 : quality == 2 ? 2 : 0;
    if (skip >= count) skip = count - 1;
    if (skip > 0) tx_note_levels_skipped();
    return skip;
}

const char* tx_fourcc_name(int32_t fourcc) {
    return fourcc == tx_fourcc("DXT1")   ? "DXT1"
           : fourcc == tx_fourcc("DXT3") ? "DXT3"
           : fourcc == tx_fourcc("DXT5") ? "DXT5"
                                         : "unknown";
}

uint8_t* tx_dxt_decode_level(const tx_dxt_kind* kind, const uint8_t* blocks, int32_t w, int32_t h, int32_t* size,
                             const char* label) {
    int64_t bytes = static_cast<int64_t>(w) * h * (kind->decoded_bits / 8);
    if (bytes < 64) bytes = 64;
    if (bytes > INT32_MAX) return sys_fail_null(ERR_TX_SHORT_DATA);
    auto* out = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(bytes), label));
    if (!out) return sys_fail_null(ERR_NO_MEMORY);
    kind->decode(blocks, out, w, h, kind->decoded_bits);
    *size = static_cast<int32_t>(bytes);
    return out;
}

int32_t ddsCheck(const uint8_t* buffer) { return buffer && std::memcmp(buffer, "DDS ", 4) == 0 ? 0 : ERR_TX_NO_FILTER; }

txBitmap* ddsRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    byte_reader in(buffer, size);
    uint32_t height = 0, width = 0, count = 0, fourcc = 0;
    if (!in.has(0, 128)) return sys_fail_null(ERR_TX_SHORT_DATA);
    in.u32le(12, &height);
    in.u32le(16, &width);
    in.u32le(28, &count);
    in.u32le(84, &fourcc);
    if (count == 0) count = 1;
    const tx_dxt_kind* kind = tx_dxt_kind_of(static_cast<int32_t>(fourcc));
    if (!kind) return sys_fail_null(ERR_TX_TYPE);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        count > static_cast<uint32_t>(tx_dxt_max_levels(width, height)))
        return sys_fail_null(ERR_TX_SHORT_DATA);
    // Every level's blocks must be there before anything is allocated.
    int64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += tx_dxt_level_bytes(kind, width >> i ? width >> i : 1, height >> i ? height >> i : 1);
    if (!in.has(128, total)) return sys_fail_null(ERR_TX_SHORT_DATA);

    int32_t skipped = tx_dxt_skipped(static_cast<int32_t>(count));
    bool keep = tx_option(kind->gl_enum) != 0;
    txBitmap* bitmap = tx_new_bitmap("ddsRead: struct");
    if (!bitmap) return sys_fail_null(ERR_NO_MEMORY);
    bitmap->fourcc = kind->fourcc;
    bitmap->bits = kind->decoded_bits;
    bitmap->width = width >> skipped ? static_cast<int32_t>(width >> skipped) : 1;
    bitmap->height = height >> skipped ? static_cast<int32_t>(height >> skipped) : 1;
    bitmap->type = keep ? 5 : 1;
    bitmap->subtype = keep ? kind->gl_enum : kind->decoded_subtype;
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][dds][%s:%d:%s()] DDS: %s\n", SYS_HERE, tx_path());
        SYS_Log(1, "[TL][dds][%s:%d:%s()]  size: %dx%d bits: %d (%s)\n", SYS_HERE, static_cast<int32_t>(width),
                static_cast<int32_t>(height), bitmap->bits, tx_fourcc_name(kind->fourcc));
        SYS_Log(1, "[TL][dds][%s:%d:%s()]  mipmap level: %d\n", SYS_HERE, static_cast<int32_t>(count));
        SYS_Log(1, "[TL][dds][%s:%d:%s()]  size: %d\n", SYS_HERE, size - 128);
        SYS_Log(1, "[TL][dds][%s:%d:%s()]  decode: %s\n", SYS_HERE, keep ? "no" : "yes");
    }
    int64_t at = 128;
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        int32_t w = width >> i ? static_cast<int32_t>(width >> i) : 1;
        int32_t h = height >> i ? static_cast<int32_t>(height >> i) : 1;
        int64_t bytes = tx_dxt_level_bytes(kind, w, h);
        int32_t level = i - skipped;
        if (level >= 0 && level < TX_MAX_LEVELS) {
            const uint8_t* blocks = in.bytes(at, bytes);
            if (keep) {
                bitmap->data[level] = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(bytes), "ddsRead: bitmap (mipmap)"));
                if (bitmap->data[level]) std::memcpy(bitmap->data[level], blocks, bytes);
                bitmap->sizes[level] = static_cast<int32_t>(bytes);
            } else {
                bitmap->data[level] =
                    tx_dxt_decode_level(kind, blocks, w, h, &bitmap->sizes[level], "ddsRead: bitmap (mipmap, decompress)");
            }
            if (!bitmap->data[level]) {
                int32_t code = SYS_GetError();
                tx_free_bitmap(bitmap);
                return sys_fail_null(code ? code : ERR_NO_MEMORY);
            }
            bitmap->levels = level + 1;
        }
        at += bytes;
    }
    return bitmap;
}
