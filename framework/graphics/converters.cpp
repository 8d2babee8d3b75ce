/*
 * Converts and resizes the level-0 pixel block of a txBitmap in place: changes of depth between 8,
 * 24 and 32 bits, extraction of one channel, expansion of palettes and 16-bit samples to 8 bits,
 * box shrinking and byte inversion. tx_level0_pixels and tx_level0_samples check that the block
 * holds width × height pixels of the expected size before any loop reads it. convert_level0
 * allocates a new block, fills it pixel by pixel through a lambda, and replace_level0 frees the
 * old block and sets size, bits and subtype. txIntensity instead returns a new grey bitmap and
 * leaves its source unchanged.
 */
#include "framework/graphics/converters.h"

#include <cstring>

#include "framework/core/bytes.h"
#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

// Puts a new level-0 block in place of the old one.
void replace_level0(txBitmap* bitmap, uint8_t* block, int64_t size, int32_t bits, int32_t subtype) {
    // The old block is freed first, so a caller must not hold pointers into it afterwards.
    SYS_MEM_FREE(bitmap->data[0]);
    bitmap->data[0] = block;
    bitmap->sizes[0] = static_cast<int32_t>(size);
    if (bits != bitmap->bits) bitmap->channels = 0;  // the new depth tells them
    bitmap->bits = bits;
    // tx32to24 turns 32 bits into 24 and so clears channels, while _Shrink passes the same bits
    // and keeps them.
    bitmap->subtype = subtype;
}

// Rewrites every pixel of level 0 from in_bytes to out_bytes per pixel through convert.
template <class Convert>
int32_t convert_level0(txBitmap* bitmap, int32_t in_bytes, int32_t out_bytes, int32_t subtype,
                       const char* label, Convert convert) {
    int64_t pixels = tx_level0_pixels(bitmap, in_bytes);
    // The product must fit SYS_MemGet's int32 size: 30000 × 30000 pixels at 3 bytes, 2.7 billion,
    // is refused.
    if (pixels < 0 || pixels * out_bytes > INT32_MAX) return sys_fail(ERR_INVALID_ARGUMENT);
    auto* out = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(pixels * out_bytes), label));
    if (!out) return sys_fail(ERR_NO_MEMORY);
    const uint8_t* in = bitmap->data[0];
    // Input and output are separate blocks, so convert may read a whole input pixel after writing
    // to its output.
    for (int64_t i = 0; i < pixels; ++i) convert(in + i * in_bytes, out + i * out_bytes);
    replace_level0(bitmap, out, pixels * out_bytes, out_bytes * 8, subtype);
    return 0;
}

// Whether the bitmap holds colour pixels (3 or 4 channels) of 8-bit samples.
bool colour_bytes(const txBitmap* bitmap) {
    tx_layout_t layout{};
    return tx_layout(bitmap, layout) && !layout.paletted && layout.sample_bits == 8 && layout.channels >= 3;
}

}  // namespace

int64_t tx_level0_pixels(const txBitmap* bitmap, int32_t bytes_per_pixel) {
    // A block larger than width × height × bytes_per_pixel passes; a smaller one, a missing one or
    // a non-positive size gives -1.
    if (!bitmap || !bitmap->data[0] || bitmap->width <= 0 || bitmap->height <= 0) return -1;
    int64_t pixels = static_cast<int64_t>(bitmap->width) * bitmap->height;
    if (size_product(pixels, bytes_per_pixel) > bitmap->sizes[0]) return -1;
    return pixels;
}

int64_t tx_level0_samples(const txBitmap* bitmap, int32_t channels) {
    tx_layout_t layout{};
    // Bits and layout must agree: a 32-bit bitmap of two 16-bit channels gives -1 for channels 4.
    if (!bitmap || bitmap->bits != channels * 8 || !tx_layout(bitmap, layout) || layout.paletted ||
        layout.sample_bits != 8 || layout.channels != channels)
        return -1;
    return tx_level0_pixels(bitmap, channels);
}

int32_t tx32to24(txBitmap* bitmap) {
    SYS_ClearError();
    if (!bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    // Any depth but 32 returns 0 and changes nothing.
    if (bitmap->bits != 32) return 0;
    if (!colour_bytes(bitmap)) return sys_fail(ERR_TX_BPP);  // 16-bit grey and alpha
    // Byte 3, the alpha of a 4-channel pixel, is dropped and the channel order is kept.
    return convert_level0(bitmap, 4, 3, 0, "tx32to24", [](const uint8_t* in, uint8_t* out) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    });
}

int32_t tx24to32(txBitmap* bitmap) {
    SYS_ClearError();
    if (!bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    if (bitmap->bits != 24) return 0;
    // An opaque alpha of 255 is added, and the subtype becomes 2.
    return convert_level0(bitmap, 3, 4, 2, "tx24to32", [](const uint8_t* in, uint8_t* out) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    });
}

// A 32-bit image gives the channel of each 4-byte pixel.
int32_t tx24to8(txBitmap* bitmap, int32_t channel) {
    SYS_ClearError();
    // channel picks a byte within the pixel, whatever colour the bitmap's order puts there.
    if (!bitmap || channel < 0 || channel > 2) return sys_fail(ERR_INVALID_ARGUMENT);
    if ((bitmap->bits != 24 && bitmap->bits != 32) || !colour_bytes(bitmap)) return sys_fail(ERR_TX_BPP);
    return convert_level0(bitmap, bitmap->bits / 8, 1, 3, "tx24to8",
                          [channel](const uint8_t* in, uint8_t* out) { out[0] = in[channel]; });
}

int32_t tx8to24(txBitmap* bitmap) {
    SYS_ClearError();
    if (!bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    if (bitmap->bits != 8) return sys_fail(ERR_TX_BPP);
    // Each grey byte is repeated into all three bytes of the output pixel.
    return convert_level0(bitmap, 1, 3, 0, "tx8to24", [](const uint8_t* in, uint8_t* out) {
        out[0] = in[0];
        out[1] = in[0];
        out[2] = in[0];
    });
}

txBitmap* txIntensity(const txBitmap* bitmap, int32_t weighted) {
    SYS_ClearError();
    if (!bitmap) return sys_fail_null(ERR_TX_NO_FILTER);
    if ((bitmap->bits != 24 && bitmap->bits != 32) || !colour_bytes(bitmap)) return sys_fail_null(ERR_TX_BPP);
    int32_t p = bitmap->bits / 8;
    int64_t pixels = tx_level0_pixels(bitmap, p);
    if (pixels < 0) return sys_fail_null(ERR_INVALID_ARGUMENT);
    txBitmap* grey = tx_new_bitmap("txIntensity: struct");
    if (!grey) return sys_fail_null(ERR_NO_MEMORY);
    grey->data[0] = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(pixels), "txIntensity: bitmap"));
    if (!grey->data[0]) {
        tx_free_bitmap(grey);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    const uint8_t* in = bitmap->data[0];
    for (int64_t i = 0; i < pixels; ++i, in += p) {
        uint32_t b0 = in[0], b1 = in[1], b2 = in[2];
        // The weights 77 + 150 + 29 add to 256, so the shift divides by 256: bytes (255, 0, 0)
        // give 76 weighted and 85 unweighted.
        grey->data[0][i] =
            static_cast<uint8_t>(weighted ? (77 * b0 + 150 * b1 + 29 * b2) >> 8 : (b0 + b1 + b2) / 3);
    }
    grey->type = bitmap->type;
    grey->subtype = 3;
    grey->width = bitmap->width;
    grey->height = bitmap->height;
    grey->bits = 8;
    grey->levels = 1;
    grey->sizes[0] = static_cast<int32_t>(pixels);
    return grey;
}

// Palette slots are 4 bytes wide and only the first 3 are copied; every index met must have a
// slot, up to 1024 bytes for index 255.
void txPaletteTo24(const uint8_t* indices, uint8_t* output, int32_t count, const uint8_t* palette) {
    for (int32_t i = 0; i < count; ++i, output += 3) std::memcpy(output, palette + 4 * indices[i], 3);
}

int32_t txScale(txBitmap* bitmap, int32_t width, int32_t height) {
    SYS_ClearError();
    if (!bitmap || width <= 0 || height <= 0) return sys_fail(ERR_INVALID_ARGUMENT);
    SYS_Log(1, "[TL][%s:%d:%s()] !!! --- scale to %dx%d\n", SYS_HERE, width, height);
    // Equal sizes also go to _Shrink, where each pixel falls into a cell of its own.
    if (width <= bitmap->width && height <= bitmap->height) return _Shrink(bitmap, width, height);
    if (width > bitmap->width && height > bitmap->height) return _Magnify(bitmap, width, height);
    SYS_Log(1, "[TL][%s:%d:%s()] !!! Scale ... please implement me.\n", SYS_HERE);
    return 0;
}

int32_t _Magnify(txBitmap*, int32_t, int32_t) {
    SYS_Log(1, "[TL][%s:%d:%s()] !!! Magnify ... please implement me.\n", SYS_HERE);
    return 0;
}

// Box filter: every source pixel adds to the cell it falls in; each cell is the mean of its pixels.
// Samples are averaged at their own width (8 or 16 bits); a paletted image is expanded through
// its palette first, so colours are averaged and never indices.
int32_t _Shrink(txBitmap* bitmap, int32_t width, int32_t height) {
    SYS_ClearError();
    if (!bitmap || width <= 0 || height <= 0 || width > bitmap->width || height > bitmap->height)
        return sys_fail(ERR_INVALID_ARGUMENT);
    // Type 5 is refused here and in tx_to_8bit_samples.
    if (bitmap->type == 5) return sys_fail(ERR_TX_TYPE);
    tx_layout_t layout{};
    if (!tx_layout(bitmap, layout) || (!layout.paletted && layout.sample_bits < 8))
        return sys_fail(ERR_TX_BPP);
    if (layout.paletted) {
        // The expansion replaces bits and palette and sets its own error, so the layout is read
        // again for the new block.
        if (tx_to_8bit_samples(bitmap) != 0) return -1;
        tx_layout(bitmap, layout);
    }
    int32_t channels = layout.channels, sample = layout.sample_bits / 8;
    int32_t p = channels * sample;
    if (tx_level0_pixels(bitmap, p) < 0) return sys_fail(ERR_INVALID_ARGUMENT);
    struct Cell {
        uint64_t sum[4];
        uint32_t count;
    };
    int64_t cells = static_cast<int64_t>(width) * height;
    if (cells * static_cast<int64_t>(sizeof(Cell)) > INT32_MAX) return sys_fail(ERR_NO_MEMORY);
    auto* acc =
        static_cast<Cell*>(SYS_MemGet(static_cast<int32_t>(cells * sizeof(Cell)), "_Shrink: pixel buffer"));
    // This fits because cells × sizeof(Cell) fitted, and p, at most 8 for four 16-bit channels, is
    // smaller than a Cell.
    auto* out = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(cells * p), "_Shrink: bitmap"));
    if (!acc || !out) {
        SYS_MEM_FREE(acc);
        SYS_MEM_FREE(out);
        return sys_fail(ERR_NO_MEMORY);
    }
    // Shrinking 10 columns to 4 gives sx = 2.5: columns 0–2 go to cell 0, 3–4 to cell 1, 5–7 to
    // cell 2 and 8–9 to cell 3.
    float sx = static_cast<float>(bitmap->width) / static_cast<float>(width);
    float sy = static_cast<float>(bitmap->height) / static_cast<float>(height);
    const uint8_t* in = bitmap->data[0];
    for (int32_t y = 0; y < bitmap->height; ++y) {
        // Clamped: a rounding of the float quotient must not name a cell past the edge.
        int32_t cy = static_cast<int32_t>(static_cast<float>(y) / sy);
        if (cy >= height) cy = height - 1;
        Cell* row = acc + static_cast<int64_t>(cy) * width;
        for (int32_t x = 0; x < bitmap->width; ++x, in += p) {
            int32_t cx = static_cast<int32_t>(static_cast<float>(x) / sx);
            if (cx >= width) cx = width - 1;
            Cell& c = row[cx];
            for (int32_t k = 0; k < channels; ++k)
                c.sum[k] += sample == 1 ? in[k] : (uint32_t{in[2 * k]} << 8 | in[2 * k + 1]);
            ++c.count;
        }
    }
    float top = sample == 1 ? 255.0f : 65535.0f;
    for (int64_t i = 0; i < cells; ++i) {
        for (int32_t k = 0; k < channels; ++k) {
            // A cell that no pixel reached gives 0 rather than a division by zero.
            float v =
                acc[i].count ? static_cast<float>(acc[i].sum[k]) / static_cast<float>(acc[i].count) : 0.0f;
            auto value = static_cast<uint32_t>(v < 0.0f ? 0.0f : v > top ? top : v);
            uint8_t* o = out + i * p + k * sample;
            if (sample == 1) {
                o[0] = static_cast<uint8_t>(value);
            } else {
                // Written back high byte first, as read.
                o[0] = static_cast<uint8_t>(value >> 8);
                o[1] = static_cast<uint8_t>(value);
            }
        }
    }
    SYS_MEM_FREE(acc);
    bitmap->width = width;
    bitmap->height = height;
    // Width and height are set before the block is replaced, and the same bits and subtype are
    // passed, so channels stay.
    replace_level0(bitmap, out, cells * p, bitmap->bits, bitmap->subtype);
    return 0;
}

// Returns 0 unchanged for 8-bit samples without a palette; a palette is expanded into its colours
// and 16-bit samples are scaled down.
int32_t tx_to_8bit_samples(txBitmap* bitmap) {
    SYS_ClearError();
    if (!bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    if (bitmap->type == 5) return sys_fail(ERR_TX_TYPE);
    tx_layout_t layout{};
    if (!tx_layout(bitmap, layout) || (!layout.paletted && layout.sample_bits < 8))
        return sys_fail(ERR_TX_BPP);
    if (!layout.paletted && layout.sample_bits == 8) return 0;
    int32_t channels = layout.channels;
    int64_t w = bitmap->width, h = bitmap->height, pixels = w * h;
    // Packed rows are measured with tx_row_bytes, since indices of fewer than 8 bits share bytes.
    if (!bitmap->data[0] || w <= 0 || h <= 0 || size_product(tx_row_bytes(bitmap, w), h) > bitmap->sizes[0] ||
        pixels * channels > INT32_MAX)
        return sys_fail(ERR_INVALID_ARGUMENT);
    auto* out =
        static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(pixels * channels), "tx_to_8bit_samples"));
    if (!out) return sys_fail(ERR_NO_MEMORY);
    const uint8_t* in = bitmap->data[0];
    if (layout.paletted) {
        int32_t bits = layout.sample_bits;
        int64_t row_bytes = tx_row_bytes(bitmap, w);
        uint32_t mask = (1u << bits) - 1;
        uint8_t* o = out;
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* row = in + y * row_bytes;
            for (int64_t x = 0; x < w; ++x, o += channels) {
                int64_t bit = x * bits;
                // Indices are packed high bits first: with 4 bits, x = 2 is the high nibble of
                // byte 1 and x = 3 its low nibble.
                uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
                // Copies the first channels bytes of the 4-byte palette slot, byte 3 included when
                // there are 4 channels.
                std::memcpy(o, bitmap->palette + 4 * index, channels);
            }
        }
        SYS_MEM_FREE(bitmap->palette);
    } else {
        for (int64_t i = 0; i < pixels * channels; ++i) {
            uint32_t v = uint32_t{in[2 * i]} << 8 | in[2 * i + 1];
            // Rounds to nearest: 65535 gives 255, 128 gives 0 and 129 gives 1; the largest sum,
            // 16,744,192, fits in 32 bits.
            out[i] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
        }
    }
    // Two channels have no subtype and give -1.
    int32_t subtype = channels == 1 ? 3 : channels == 3 ? 0 : channels == 4 ? 2 : -1;
    replace_level0(bitmap, out, pixels * channels, channels * 8, subtype);
    // Set after replace_level0, which clears channels whenever the depth changes.
    bitmap->channels = channels;
    return 0;
}

int32_t txInvert(txBitmap* bitmap) {
    SYS_ClearError();
    if (!bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    // Every byte is complemented, alpha included, so an opaque 255 becomes 0; for a paletted image
    // the indices change and the palette does not.
    for (int32_t i = 0; bitmap->data[0] && i < bitmap->sizes[0]; ++i)
        bitmap->data[0][i] = static_cast<uint8_t>(~bitmap->data[0][i]);
    return 0;
}
