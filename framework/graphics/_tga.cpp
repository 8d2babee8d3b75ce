/*
 * Reads and writes uncompressed Targa images. tgaCheck matches the fixed header bytes of a
 * direct-colour, colour-mapped or grey file. tgaRead takes fields from the 18-byte header through
 * byte_reader and refuses unsupported types and depths. It then copies the rows, or expands them
 * through the colour map, into a new bitmap of type 0 whose top row comes first, mirroring rows
 * stored right to left. tgaWrite builds the header, the comment as the image-ID field and the
 * pixels in one block, exchanging R and B where needed, and hands that block to tx_write_file.
 */
#include "framework/graphics/_tga.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/converters.h"
#include "framework/graphics/read.h"

namespace {

// Written as the image-ID field; its length goes into header byte 0, and sizeof minus one leaves
// out the terminating NUL.
constexpr char kComment[] = "Created by Velmorit's TGA output filter. v0.3";

// Reverses the pixel order of every row: the file stores its rows right to left.
void mirror_rows(uint8_t* data, int64_t width, int64_t height, int64_t pixel_bytes) {
    // Whole pixels are swapped pairwise from both ends, so with width 5 pixels 0 and 4 and pixels
    // 1 and 3 change places while pixel 2 stays.
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = data + y * width * pixel_bytes;
        for (int64_t a = 0, b = width - 1; a < b; ++a, --b)
            std::swap_ranges(row + a * pixel_bytes, row + (a + 1) * pixel_bytes, row + b * pixel_bytes);
    }
}

}  // namespace

int32_t tgaCheck(const uint8_t* buffer) {
    // Bytes 1 to 7 are compared and byte 0, the ID length, is not: map type 0, image type 2 or 3,
    // and five zero colour-map bytes.
    static const uint8_t direct[7] = {0, 2, 0, 0, 0, 0, 0};
    // Map type 1, image type 1, first map entry 0 and a map length whose low byte is 0, as a
    // 256-entry map has.
    static const uint8_t mapped[5] = {1, 1, 0, 0, 0};
    static const uint8_t grey[7] = {0, 3, 0, 0, 0, 0, 0};
    if (!buffer) return ERR_TX_NO_FILTER;
    return std::memcmp(buffer + 1, direct, 7) == 0 || std::memcmp(buffer + 1, mapped, 5) == 0 ||
                   std::memcmp(buffer + 1, grey, 7) == 0
               ? 0
               : ERR_TX_NO_FILTER;
}

txBitmap* tgaRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    byte_reader in(buffer, size);
    uint32_t id_length = 0, image_type = 0, map_first = 0, map_length = 0, map_entry = 0, w = 0, h = 0, bits = 0,
             descriptor = 0;
    // All 18 header bytes must be present before any field is read.
    if (!in.has(0, 18)) return sys_fail_null(ERR_TX_SHORT_DATA);
    in.u8(0, &id_length);
    in.u8(2, &image_type);
    in.u16le(3, &map_first);
    in.u16le(5, &map_length);
    in.u8(7, &map_entry);
    in.u16le(12, &w);
    in.u16le(14, &h);
    in.u8(16, &bits);
    in.u8(17, &descriptor);
    bool mapped = image_type == 1;
    if (image_type < 1 || image_type > 3) return sys_fail_null(ERR_TX_TYPE);
    // Direct colour takes 24 or 32 bits; mapped and grey images take 8-bit indices or samples, and
    // a map takes 24- or 32-bit entries.
    if ((image_type == 2 && bits != 24 && bits != 32) || (image_type != 2 && bits != 8) ||
        (mapped && map_entry != 24 && map_entry != 32))
        return sys_fail_null(ERR_TX_BPP);
    int64_t map_offset = 18 + static_cast<int64_t>(id_length);
    // Entry bits rounded up to bytes: 24 gives 3 and 32 gives 4.
    int64_t entry_bytes = (map_entry + 7) / 8;
    // With no ID and a 256-entry map of 3-byte entries, the pixels start at 18 + 768 = 786.
    int64_t offset = map_offset + (map_length ? map_length * entry_bytes : 0);
    // Bytes per stored row; a mapped or grey image has one byte a pixel, so a row is w bytes.
    int64_t row = static_cast<int64_t>(w) * (bits / 8);
    // The whole pixel block must be present, and since the map lies before it, a pass here also
    // proves every map byte readable.
    if (w == 0 || h == 0 || !in.has(offset, row * h)) return sys_fail_null(ERR_TX_SHORT_DATA);

    // A map of 32-bit entries carries alpha: the expanded pixels keep it.
    int32_t out_bits = mapped ? static_cast<int32_t>(map_entry) : static_cast<int32_t>(bits);
    txBitmap* bitmap = tx_new_image("tgaRead: struct", "tgaRead: bitmap", static_cast<int32_t>(w),
                                    static_cast<int32_t>(h), out_bits);
    if (!bitmap) return nullptr;
    bitmap->type = 0;
    // Subtype follows the output depth: 24 gives 0, 32 gives 2 and 8-bit grey gives 3.
    bitmap->subtype = out_bits == 24 ? 0 : out_bits == 32 ? 2 : 3;
    // Descriptor bit 5: the first row stored is the top one; bit 4: rows run right to left.
    bool bottom_up = !(descriptor & 0x20), right_to_left = (descriptor & 0x10) != 0;
    const uint8_t* pixels = in.bytes(offset, row * h);
    if (!mapped) {
        // bottom_up is passed so the bitmap ends up with its top row first whatever the file's
        // order.
        tx_copy_rows(bitmap->data[0], pixels, row, row, h, bottom_up);
        if (right_to_left) mirror_rows(bitmap->data[0], w, h, bits / 8);
        return bitmap;
    }
    // The map holds B, G, R(, A) like the image's own pixels; entries keep that order, so the
    // expanded pixels are B, G, R(, A) as the type says. Indices outside the map give black
    // (transparent with a 32-bit map).
    auto* palette = static_cast<uint8_t*>(SYS_MemGet(1024, "tgaRead: palette"));
    if (!palette) {
        tx_free_bitmap(bitmap);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    // Map entry i belongs to palette index map_first + i; with map_first 16 and length 4, slots 16
    // to 19 are filled, and indices past 255 are dropped.
    for (uint32_t v = map_first; v < 256 && v - map_first < map_length; ++v)
        std::memcpy(palette + 4 * v, in.bytes(map_offset + (v - map_first) * entry_bytes, entry_bytes),
                    entry_bytes);
    for (int64_t y = 0; y < h; ++y) {
        // In a bottom-up file, stored row y becomes bitmap row h - 1 - y.
        int64_t to = bottom_up ? h - 1 - y : y;
        // The output stride is w * entry_bytes, because each 1-byte index expands to a whole map
        // entry.
        uint8_t* out = bitmap->data[0] + to * w * entry_bytes;
        // A 3-byte entry takes the first three bytes of its 4-byte slot; a 4-byte entry copies the
        // whole slot, alpha included.
        if (entry_bytes == 3)
            txPaletteTo24(pixels + y * w, out, static_cast<int32_t>(w), palette);
        else
            for (int64_t x = 0; x < w; ++x) std::memcpy(out + 4 * x, palette + 4 * pixels[y * w + x], 4);
    }
    SYS_MEM_FREE(palette);
    // Mirroring runs after expansion, so it works in expanded pixel size.
    if (right_to_left) mirror_rows(bitmap->data[0], w, h, entry_bytes);
    return bitmap;
}

// The file holds B, G, R(, A): a bitmap in R, G, B order (not tx_bgr_order) is written with R
// and B exchanged.
int32_t tgaWrite(const char* path, txBitmap* bitmap) {
    SYS_ClearError();
    if (!path || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    SYS_Log(1, "[TL][tga][%s:%d:%s()] %s: %d\n", SYS_HERE, "smp->type", bitmap->type);
    SYS_Log(1, "[TL][tga][%s:%d:%s()] %s: %d\n", SYS_HERE, "smp->subtype", bitmap->subtype);
    // The unsigned cast makes a negative type fail this test as well.
    if (static_cast<uint32_t>(bitmap->type) > 1) return sys_fail(ERR_TX_TYPE);
    int32_t image_type = 0, bits = 0;
    switch (bitmap->subtype) {
        case 0:
        // Subtypes 0 and 1 are both written as 24-bit direct colour.
        case 1: image_type = 2, bits = 24; break;
        case 2: image_type = 2, bits = 32; break;
        case 3: image_type = 3, bits = 8; break;
        default: return sys_fail(ERR_TX_TYPE);
    }
    int32_t p = bits / 8;
    int64_t pixels = tx_level0_samples(bitmap, p);
    // Width and height go into 16-bit header fields, so anything above 65535 is refused.
    if (pixels < 0 || bitmap->width > 0xFFFF || bitmap->height > 0xFFFF) return sys_fail(ERR_TX_BPP);
    int64_t comment = sizeof kComment - 1;
    // A 24-bit 100x50 image needs 18 header bytes, the comment and 15000 pixel bytes.
    int64_t total = 18 + comment + pixels * p;
    if (total > INT32_MAX) return sys_fail(ERR_INVALID_ARGUMENT);
    auto* file = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(total), "tgaWrite"));
    if (!file) return sys_fail(ERR_NO_MEMORY);
    // The ID length lets a reader skip the comment, as tgaRead does through map_offset = 18 +
    // id_length.
    file[0] = static_cast<uint8_t>(comment);
    file[2] = static_cast<uint8_t>(image_type);
    tx_put_u16le(file + 12, static_cast<uint32_t>(bitmap->width));
    tx_put_u16le(file + 14, static_cast<uint32_t>(bitmap->height));
    file[16] = static_cast<uint8_t>(bits);
    // Bit 5 set and bit 4 clear: rows are stored top first and left to right, in the order level 0
    // holds them.
    file[17] = 0x20;  // top-left origin
    std::memcpy(file + 18, kComment, comment);
    uint8_t* out = file + 18 + comment;
    std::memcpy(out, bitmap->data[0], pixels * p);
    // Grey has one byte a pixel and is copied as it stands.
    if (!tx_bgr_order(bitmap) && p >= 3)
        for (int64_t i = 0; i < pixels; ++i) std::swap(out[i * p], out[i * p + 2]);
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][tga][%s:%d:%s()] filename (write): %s\n", SYS_HERE, path);
        SYS_Log(1, "[TL][tga][%s:%d:%s()]  size: %dx%d\n", SYS_HERE, bitmap->width, bitmap->height);
        SYS_Log(1, "[TL][tga][%s:%d:%s()]  bits: %d\n", SYS_HERE, bitmap->bits);
        SYS_Log(1, "[TL][tga][%s:%d:%s()]  imagesize[0]: %u\n", SYS_HERE, static_cast<uint32_t>(pixels * p));
        SYS_Log(1, "[TL][tga][%s:%d:%s()]  comment: %s\n", SYS_HERE, kComment);
    }
    // Both failure codes passed are ERR_CANNOT_CREATE.
    int32_t result = tx_write_file(path, file, total, ERR_CANNOT_CREATE, ERR_CANNOT_CREATE);
    SYS_MEM_FREE(file);
    return result;
}
