#include "framework/graphics/_dds.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/read.h"

namespace {

// A block's 16 pixels as little-endian words, bytes R, G, B, A (or B, G, R, A), pixel 4 x row +
// column.
using block_pixels = uint32_t[16];

// The four R, G, B, A entries of a colour block as words in that byte order, the first and third
// channels exchanged when bgr. A 5:6:5 colour is widened by shifts, without replicating the high
// bits. four_colour forces the rule of c0 > c1; in three-colour mode the fourth entry keeps its
// colour and is transparent.
[[gnu::always_inline]] inline void block_colours(const uint8_t* block, bool four_colour, bool bgr,
                                                 uint32_t colours[4]) {
    uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    uint32_t r0 = ((c0 >> 11) & 31) << 3, g0 = ((c0 >> 5) & 63) << 2, b0 = (c0 & 31) << 3;
    uint32_t r1 = ((c1 >> 11) & 31) << 3, g1 = ((c1 >> 5) & 63) << 2, b1 = (c1 & 31) << 3;
    bool four = four_colour || c0 > c1;
    auto word = [bgr](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return (bgr ? b | r << 16 : r | b << 16) | g << 8 | a << 24;
    };
    colours[0] = word(r0, g0, b0, 255);
    colours[1] = word(r1, g1, b1, 255);
    if (four)
        colours[2] = word((2 * r0 + r1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * b0 + b1 + 1) / 3, 255);
    else
        colours[2] = word((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
    colours[3] = word((r0 + 2 * r1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (b0 + 2 * b1 + 1) / 3, four ? 255 : 0);
}

// The colour of every pixel of a colour block: pixel k takes the index in bits 2k and 2k + 1.
// With alpha, the words' byte 3 is replaced by the alpha byte in byte 3 of alpha[k].
[[gnu::always_inline]] inline void colour_pixels(const uint8_t* block, bool four_colour, bool bgr,
                                                 const uint32_t* alpha, block_pixels out) {
    uint32_t colours[4];
    block_colours(block, four_colour, bgr, colours);
    uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | static_cast<uint32_t>(block[7]) << 24;
    if (alpha) {
        for (int k = 0; k < 16; ++k) out[k] = (colours[(indices >> (2 * k)) & 3] & 0x00FFFFFF) | alpha[k];
    } else {
        for (int k = 0; k < 16; ++k) out[k] = colours[(indices >> (2 * k)) & 3];
    }
}

// DXT3: four bits of alpha a pixel, pixel k in bits 4k to 4k + 3 of the 64-bit little-endian word,
// widened by x 17; in byte 3 of each word.
[[gnu::always_inline]] inline void dxt3_alpha(const uint8_t* block, uint32_t alpha[16]) {
    for (int k = 0; k < 16; ++k) alpha[k] = (((block[k / 2] >> (4 * (k & 1))) & 15) * 17) << 24;
}

// DXT5: two end points and 48 bits of 3-bit indices into the table of eight alpha values; in byte
// 3 of each word.
[[gnu::always_inline]] inline void dxt5_alpha(const uint8_t* block, uint32_t alpha[16]) {
    uint32_t a0 = block[0], a1 = block[1], table[8] = {a0 << 24, a1 << 24};
    if (a1 < a0) {
        for (uint32_t i = 1; i < 7; ++i) table[i + 1] = (((7 - i) * a0 + i * a1 + 3) / 7) << 24;
    } else {
        for (uint32_t i = 1; i < 5; ++i) table[i + 1] = (((5 - i) * a0 + i * a1 + 2) / 5) << 24;
        table[6] = 0;
        table[7] = 255u << 24;
    }
    uint64_t bits48 = 0;
    for (int i = 0; i < 6; ++i) bits48 |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int k = 0; k < 16; ++k) alpha[k] = table[(bits48 >> (3 * k)) & 7];
}

// Writes a block's pixels at (x, y) of a level of rows stride bytes apart, p bytes a pixel (the
// first p bytes of each word), only where it lies inside the level.
inline void put_clipped(const block_pixels pixels, uint8_t* dst, int64_t stride, int32_t width,
                        int32_t height, int32_t x, int32_t y, int32_t p) {
    uint8_t* at = dst + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * p;
    int32_t size = p < 4 ? p : 4;
    int32_t rows = height - y < 4 ? height - y : 4, columns = width - x < 4 ? width - x : 4;
    for (int r = 0; r < rows; ++r, at += stride)
        for (int c = 0; c < columns; ++c)
            std::memcpy(at + c * p, pixels + 4 * r + c, static_cast<size_t>(size));
}

// Decodes a level block by block, with block(source, pixels) making each block's pixels, at any
// pixel size.
template <class Block>
void decode_pixels(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t p,
                   int32_t block_bytes, Block block) {
    int64_t stride = static_cast<int64_t>(width) * p;
    block_pixels pixels;
    for (int32_t y = 0; y < height; y += 4)
        for (int32_t x = 0; x < width; x += 4, src += block_bytes) {
            block(src, pixels);
            put_clipped(pixels, dst, stride, width, height, x, y, p);
        }
}

#ifdef __SSE2__
// A block's four rows of four pixels, each a vector of four words as in block_pixels.
struct block_rows {
    __m128i row[4];
};

// a where mask is clear, b where it is set.
inline __m128i pick(__m128i a, __m128i b, __m128i mask) {
    return _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, b), mask));
}
// All ones in each lane of v that has all of that lane's bits set.
inline __m128i has(__m128i v, __m128i bits) { return _mm_cmpeq_epi32(_mm_and_si128(v, bits), bits); }

// A colour block's rows, chosen among the four colours by each pixel's two index bits.
[[gnu::always_inline]] inline block_rows colour_rows(const uint8_t* block, bool four_colour, bool bgr) {
    uint32_t colours[4];
    block_colours(block, four_colour, bgr, colours);
    __m128i c0 = _mm_set1_epi32(static_cast<int>(colours[0])),
            c1 = _mm_set1_epi32(static_cast<int>(colours[1]));
    __m128i c2 = _mm_set1_epi32(static_cast<int>(colours[2])),
            c3 = _mm_set1_epi32(static_cast<int>(colours[3]));
    uint32_t indices;
    std::memcpy(&indices, block + 4, 4);  // little-endian, as every SSE2 machine
    __m128i v = _mm_set1_epi32(static_cast<int>(indices));
    const __m128i low = _mm_setr_epi32(1, 4, 16, 64), high = _mm_setr_epi32(2, 8, 32, 128);
    block_rows out;
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r, v = _mm_srli_epi32(v, 8)) {
        __m128i m0 = has(v, low);
        out.row[r] = pick(pick(c0, c1, m0), pick(c2, c3, m0), has(v, high));
    }
    return out;
}

// The colour rows with byte 3 of every word taken from the alpha rows.
[[gnu::always_inline]] inline block_rows with_alpha(block_rows colour, const block_rows& alpha) {
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) colour.row[r] = _mm_or_si128(_mm_and_si128(colour.row[r], rgb), alpha.row[r]);
    return colour;
}

[[gnu::always_inline]] inline block_rows dxt3_alpha_rows(const uint8_t* block) {
    alignas(16) uint32_t alpha[16];
    dxt3_alpha(block, alpha);
    block_rows out;
    for (int r = 0; r < 4; ++r) out.row[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(alpha + 4 * r));
    return out;
}

// DXT5 alpha for all 16 pixels at once, one byte a pixel. Entry i of the table is a blend
// ((d - u) a0 + u a1 + d / 2) / d of the end points with d = 7, or d = 5 with entries 6 and 7
// fixed at 0 and 255, where u = 0 for entry 0, d for entry 1 and i - 1 for the others; so each
// pixel's alpha is worked out from its index by the same sum, the division by d made by a
// multiplication that is exact over the sums that occur. Byte 3 of each word.
[[gnu::always_inline]] inline block_rows dxt5_alpha_rows(const uint8_t* block) {
    int a0 = block[0], a1 = block[1];
    bool five = a1 >= a0;
    uint64_t bits48;
    std::memcpy(&bits48, block, 8);
    bits48 >>= 16;
    // The sixteen 3-bit indices spread into a byte each, pixels 0 to 7 in the low half.
    __m128i x = _mm_set_epi64x(static_cast<int64_t>(bits48 >> 24), static_cast<int64_t>(bits48 & 0xFFFFFF));
    x = _mm_or_si128(_mm_and_si128(x, _mm_set1_epi64x(0xFFF)),
                     _mm_slli_epi64(_mm_and_si128(x, _mm_set1_epi64x(0xFFF000)), 20));
    x = _mm_or_si128(_mm_and_si128(x, _mm_set1_epi64x(0x0000003F0000003F)),
                     _mm_slli_epi64(_mm_and_si128(x, _mm_set1_epi64x(0x00000FC000000FC0)), 10));
    __m128i index = _mm_or_si128(_mm_and_si128(x, _mm_set1_epi64x(0x0007000700070007)),
                                 _mm_slli_epi64(_mm_and_si128(x, _mm_set1_epi64x(0x0038003800380038)), 5));
    const __m128i zero = _mm_setzero_si128(), seven = _mm_set1_epi8(7);
    __m128i five_mask = _mm_set1_epi8(five ? -1 : 0);
    // u: i - 1, except 0 for entry 0 and d for entry 1.
    __m128i first_two = _mm_cmpeq_epi8(_mm_and_si128(index, _mm_set1_epi8(6)), zero);
    __m128i u = _mm_and_si128(_mm_sub_epi8(index, _mm_set1_epi8(1)), seven);
    __m128i fix = _mm_sub_epi8(seven, _mm_and_si128(_mm_add_epi8(index, index), five_mask));
    u = _mm_xor_si128(u, _mm_and_si128(first_two, fix));
    int d = five ? 5 : 7;
    __m128i step = _mm_set1_epi16(static_cast<int16_t>(a1 - a0));
    __m128i base = _mm_set1_epi16(static_cast<int16_t>(d * a0 + d / 2));
    __m128i inverse = _mm_set1_epi16(static_cast<int16_t>(five ? 13108 : 9363));
    __m128i low =
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(u, zero), step), base), inverse);
    __m128i high =
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(u, zero), step), base), inverse);
    __m128i alpha = _mm_packus_epi16(low, high);
    __m128i six = _mm_cmpeq_epi8(index, _mm_set1_epi8(6)), last = _mm_cmpeq_epi8(index, seven);
    alpha = _mm_or_si128(_mm_andnot_si128(_mm_and_si128(_mm_or_si128(six, last), five_mask), alpha),
                         _mm_and_si128(last, five_mask));
    // Each alpha byte to byte 3 of its pixel's word.
    __m128i pixels03 = _mm_unpacklo_epi8(zero, alpha), pixels8f = _mm_unpackhi_epi8(zero, alpha);
    block_rows out;
    out.row[0] = _mm_unpacklo_epi16(zero, pixels03);
    out.row[1] = _mm_unpackhi_epi16(zero, pixels03);
    out.row[2] = _mm_unpacklo_epi16(zero, pixels8f);
    out.row[3] = _mm_unpackhi_epi16(zero, pixels8f);
    return out;
}

// Four pixels' first three bytes in the first twelve bytes, the last four zero.
inline __m128i pack24(__m128i v) {
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF), even = _mm_setr_epi32(-1, 0, -1, 0),
                  first = _mm_setr_epi32(-1, -1, 0, 0);
    v = _mm_and_si128(v, rgb);
    v = _mm_or_si128(_mm_and_si128(v, even), _mm_srli_epi64(_mm_andnot_si128(even, v), 8));
    return _mm_or_si128(_mm_and_si128(v, first), _mm_srli_si128(_mm_andnot_si128(first, v), 2));
}

// Decodes a level of 3 or 4 bytes a pixel with block(source) making each block's rows. A block
// whole inside the level is written straight into it, four rows of 12 or 16 bytes (12-byte rows
// as 16 when the four bytes past them are the next block's, which is written after); a block on
// the right or bottom edge is clipped.
template <int P, class Block>
void decode_rows(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t block_bytes,
                 Block block) {
    int64_t stride = static_cast<int64_t>(width) * P;
    for (int32_t y = 0; y < height; y += 4) {
        uint8_t* line = dst + static_cast<int64_t>(y) * stride;
        for (int32_t x = 0; x < width; x += 4, src += block_bytes) {
            block_rows rows = block(src);
            uint8_t* at = line + static_cast<int64_t>(x) * P;
            if (y + 4 > height || x + 4 > width) {
                alignas(16) block_pixels pixels;
                for (int r = 0; r < 4; ++r)
                    _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 4 * r), rows.row[r]);
                put_clipped(pixels, dst, stride, width, height, x, y, P);
            } else if constexpr (P == 4) {
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + r * stride), rows.row[r]);
            } else if (x + 6 <= width) {
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + r * stride), pack24(rows.row[r]));
            } else {
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r) {
                    __m128i v = pack24(rows.row[r]);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + r * stride), v);
                    uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
                    std::memcpy(at + r * stride + 8, &last, 4);
                }
            }
        }
    }
}
#endif

void log_level(int32_t width, int32_t height, int32_t p) {
    SYS_Log(1, "[TL][dds][%s:%d:%s()] wxh %dx%d\n", SYS_HERE, width, height);
    SYS_Log(1, "[TL][dds][%s:%d:%s()] d: %d\n", SYS_HERE, p);
}

// The three kinds of block: their size, and one block's pixels as rows or as words.
struct Dxt1 {
    static constexpr int32_t bytes = 8;
#ifdef __SSE2__
    [[gnu::always_inline]] static block_rows rows(const uint8_t* block, bool bgr) {
        return colour_rows(block, false, bgr);
    }
#endif
    static void pixels(const uint8_t* block, bool bgr, block_pixels out) {
        colour_pixels(block, false, bgr, nullptr, out);
    }
};

struct Dxt3 {
    static constexpr int32_t bytes = 16;
#ifdef __SSE2__
    [[gnu::always_inline]] static block_rows rows(const uint8_t* block, bool bgr) {
        return with_alpha(colour_rows(block + 8, true, bgr), dxt3_alpha_rows(block));
    }
#endif
    static void pixels(const uint8_t* block, bool bgr, block_pixels out) {
        uint32_t alpha[16];
        dxt3_alpha(block, alpha);
        colour_pixels(block + 8, true, bgr, alpha, out);
    }
};

struct Dxt5 {
    static constexpr int32_t bytes = 16;
#ifdef __SSE2__
    [[gnu::always_inline]] static block_rows rows(const uint8_t* block, bool bgr) {
        return with_alpha(colour_rows(block + 8, true, bgr), dxt5_alpha_rows(block));
    }
#endif
    static void pixels(const uint8_t* block, bool bgr, block_pixels out) {
        uint32_t alpha[16];
        dxt5_alpha(block, alpha);
        colour_pixels(block + 8, true, bgr, alpha, out);
    }
};

// Decodes a level of bits a pixel: 3 or 4 bytes a pixel through the rows of a block, any other
// size pixel by pixel.
template <class Kind>
void dxt_decode(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits, bool bgr) {
    int32_t p = bits / 8;
    log_level(width, height, p);
    if (p <= 0) return;
#ifdef __SSE2__
    auto rows = [bgr](const uint8_t* block) __attribute__((always_inline)) { return Kind::rows(block, bgr); };
    if (p == 3) return decode_rows<3>(src, dst, width, height, Kind::bytes, rows);
    if (p == 4) return decode_rows<4>(src, dst, width, height, Kind::bytes, rows);
#endif
    decode_pixels(src, dst, width, height, p, Kind::bytes,
                  [bgr](const uint8_t* block, block_pixels pixels) { Kind::pixels(block, bgr, pixels); });
}

const tx_dxt_kind kinds[3] = {
    {tx_fourcc("DXT1"), TX_DXT1, 8, 24, 0, dxt1Decompress, dxt_decode<Dxt1>},
    {tx_fourcc("DXT3"), TX_DXT3, 16, 32, 2, dxt3Decompress, dxt_decode<Dxt3>},
    {tx_fourcc("DXT5"), TX_DXT5, 16, 32, 2, dxt5Decompress, dxt_decode<Dxt5>},
};

}  // namespace

void dxt1Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits) {
    dxt_decode<Dxt1>(src, dst, width, height, bits, false);
}

void dxt3Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits) {
    dxt_decode<Dxt3>(src, dst, width, height, bits, false);
}

void dxt5Decompress(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bits) {
    dxt_decode<Dxt5>(src, dst, width, height, bits, false);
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

uint8_t* tx_dxt_decode_level(const tx_dxt_kind* kind, const uint8_t* blocks, int32_t w, int32_t h,
                             int32_t* size, const char* label, bool bgr) {
    int64_t bytes = size_product(w, h, kind->decoded_bits / 8);
    if (bytes < 64) bytes = 64;
    if (bytes > INT32_MAX) return sys_fail_null(ERR_TX_SHORT_DATA);
    auto* out = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(bytes), label));
    if (!out) return sys_fail_null(ERR_NO_MEMORY);
    kind->decode_ordered(blocks, out, w, h, kind->decoded_bits, bgr);
    *size = static_cast<int32_t>(bytes);
    return out;
}

int32_t ddsCheck(const uint8_t* buffer) {
    return buffer && std::memcmp(buffer, "DDS ", 4) == 0 ? 0 : ERR_TX_NO_FILTER;
}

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
    for (uint32_t i = 0; i < count; ++i)
        total += tx_dxt_level_bytes(kind, width >> i ? width >> i : 1, height >> i ? height >> i : 1);
    if (!in.has(128, total)) return sys_fail_null(ERR_TX_SHORT_DATA);

    int32_t skipped = tx_dxt_skipped(static_cast<int32_t>(count));
    bool keep = tx_option(kind->gl_enum) != 0;
    txBitmap* bitmap = tx_new_bitmap("ddsRead: struct");
    if (!bitmap) return sys_fail_null(ERR_NO_MEMORY);
    bitmap->fourcc = kind->fourcc;
    bitmap->bits = kind->decoded_bits;
    bitmap->width = width >> skipped ? static_cast<int32_t>(width >> skipped) : 1;
    bitmap->height = height >> skipped ? static_cast<int32_t>(height >> skipped) : 1;
    // Decoded pixels are written at once in the order the loader leaves them in.
    int32_t order = tx_load_order();
    bitmap->type = keep ? 5 : order;
    bitmap->subtype = keep ? kind->gl_enum : kind->decoded_subtype;
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][dds][%s:%d:%s()] DDS: %s\n", SYS_HERE, tx_path());
        SYS_Log(1, "[TL][dds][%s:%d:%s()]  size: %dx%d bits: %d (%s)\n", SYS_HERE,
                static_cast<int32_t>(width), static_cast<int32_t>(height), bitmap->bits,
                tx_fourcc_name(kind->fourcc));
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
                bitmap->data[level] = static_cast<uint8_t*>(
                    SYS_MemGet(static_cast<int32_t>(bytes), "ddsRead: bitmap (mipmap)"));
                if (bitmap->data[level]) std::memcpy(bitmap->data[level], blocks, bytes);
                bitmap->sizes[level] = static_cast<int32_t>(bytes);
            } else {
                bitmap->data[level] = tx_dxt_decode_level(kind, blocks, w, h, &bitmap->sizes[level],
                                                          "ddsRead: bitmap (mipmap, decompress)", order != 1);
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
