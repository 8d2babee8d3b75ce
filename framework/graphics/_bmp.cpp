#include "framework/graphics/_bmp.h"

#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/read.h"

int32_t bmpCheck(const uint8_t* buffer) {
    return buffer && buffer[0] == 'B' && buffer[1] == 'M' ? 0 : ERR_TX_NO_FILTER;
}

txBitmap* bmpRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    byte_reader in(buffer, size);
    uint32_t offset = 0, info = 0, w = 0, h = 0, bits = 0, compression = 0, colours = 0;
    if (!in.has(0, 54)) return sys_fail_null(ERR_TX_SHORT_DATA);
    in.u32le(10, &offset);
    in.u32le(14, &info);
    in.u32le(18, &w);
    in.u32le(22, &h);
    in.u16le(28, &bits);
    in.u32le(30, &compression);
    in.u32le(46, &colours);
    if (bits != 8 && bits != 24 && bits != 32) return sys_fail_null(ERR_TX_BPP);
    if (compression != 0) return sys_fail_null(ERR_TX_TYPE);
    auto width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    bool top_down = height < 0;  // a negative height stores the top row first
    int64_t rows = top_down ? -static_cast<int64_t>(height) : height;
    int64_t stride = (static_cast<int64_t>(width) * bits + 31) / 32 * 4;  // rows are padded to 4 bytes
    if (info < 40 || width <= 0 || rows == 0 || stride > in.size() ||
        !in.has(offset, size_product(stride, rows)))
        return sys_fail_null(ERR_TX_SHORT_DATA);

    // An 8-bit image always has a palette: colours used 0 means the full 256 entries, a smaller
    // count a shorter palette. Its entries (B, G, R, 0) lie between the info header and the
    // pixels; indices past them give black, the rest of the 256-entry block staying zero.
    int64_t palette_start = 14 + static_cast<int64_t>(info), entries = 0;
    if (bits == 8) {
        if (colours > 256) return sys_fail_null(ERR_TX_BPP);
        entries = colours ? colours : 256;
        if (!in.has(palette_start, entries * 4) || palette_start + entries * 4 > offset)
            return sys_fail_null(ERR_TX_SHORT_DATA);
    }

    txBitmap* bitmap = tx_new_image("bmpRead: struct", "bmpRead: bitmap", width, static_cast<int32_t>(rows),
                                    static_cast<int32_t>(bits));
    if (!bitmap) return nullptr;
    bitmap->type = 0;
    bitmap->subtype = bits == 24 ? 0 : bits == 32 ? 2 : 4;
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][bmp][%s:%d:%s()] BMP: %s\n", SYS_HERE, tx_path());
        SYS_Log(1, "[TL][bmp][%s:%d:%s()]  size: %dx%d bits: %d\n", SYS_HERE, bitmap->width, bitmap->height,
                bitmap->bits);
        SYS_Log(1, "[TL][bmp][%s:%d:%s()]  clr used: %d\n", SYS_HERE, static_cast<int32_t>(colours));
        SYS_Log(1, "[TL][bmp][%s:%d:%s()]  compression: %d\n", SYS_HERE, static_cast<int32_t>(compression));
        SYS_Log(1, "[TL][bmp][%s:%d:%s()]  imagesize[0]: %lu\n", SYS_HERE,
                static_cast<unsigned long>(bitmap->sizes[0]));
    }
    if (bits == 8) {
        bitmap->palette = static_cast<uint8_t*>(SYS_MemGet(1024, "bmpRead: palette"));
        if (!bitmap->palette) {
            tx_free_bitmap(bitmap);
            return sys_fail_null(ERR_NO_MEMORY);
        }
        std::memcpy(bitmap->palette, in.bytes(palette_start, entries * 4), entries * 4);
    }
    tx_copy_rows(bitmap->data[0], in.bytes(offset, stride * rows), static_cast<int64_t>(width) * (bits / 8), stride,
                 rows, !top_down);
    // Without compression the fourth byte of a 32-bit pixel is not defined as alpha: writers
    // leave it 0. All 0 means an opaque image; any other value makes the bytes its alpha.
    if (bits == 32) {
        uint8_t* px = bitmap->data[0];
        int64_t count = static_cast<int64_t>(bitmap->sizes[0]) / 4, i = 0;
        while (i < count && px[4 * i + 3] == 0) ++i;
        if (i == count)
            for (i = 0; i < count; ++i) px[4 * i + 3] = 255;
    }
    return bitmap;
}
