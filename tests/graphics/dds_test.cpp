/*
 * Checks DXT block decoding, the DDS and VTZ readers and the VTZ writer. reference_level restates
 * the DXT1, DXT3 and DXT5 rules pixel by pixel; the decoders, the loader in both channel orders,
 * the reader called directly, the alpha-companion path and VTZ files are compared against it on
 * random_blocks data. Other tests cover level skipping by quality, flip and order, keep-or-decode
 * options, VTZ round trips and the codes malformed files give. Options set with txOptions stay in
 * force for later loads, which is why load_in_both_orders sets TX_ORDER back to 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_dds.h"
#include "framework/graphics/_ddz.h"
#include "tests/core/pack_bytes.h"
#include "tests/graphics/tx_support.h"
#include "tests/graphics/tx_writer_checks.h"
#include "tests/graphics/vtz_edit.h"

using namespace txtest;

namespace {

using DdsTest = txtest::Loader;

// Builds the 128-byte DDS header: magic, header size 124, flags 0x1007 plus 0x20000 when there are
// several levels, height before width, and the level count; the pixel format starts at byte 76
// with size 32, flag 4 (a fourcc) and the four fourcc characters. Everything else is zero, and
// fourcc must point to at least four characters.
std::string dds_header(uint32_t w, uint32_t h, uint32_t levels, const char* fourcc) {
    std::string s = "DDS " + le32(124) + le32(0x1007 | (levels > 1 ? 0x20000 : 0)) + le32(h) + le32(w) +
                    le32(0) + le32(0) + le32(levels);
    s.resize(76, '\0');
    s += le32(32) + le32(4) + std::string(fourcc, 4);
    s.resize(128, '\0');
    return s;
}

// Keeps the top 5, 6 and 5 bits of R, G and B: (255, 0, 0) packs to 0xF800.
uint32_t to565(const uint8_t* rgb) { return (rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3; }

// A small DXT3 encoder: 4-bit alpha, end points at the darkest and brightest pixel, each pixel
// the nearest of the four colours the decoder makes.
std::string dxt3_encode(const std::string& rgba, int w, int h) {
    std::string out;
    // Coordinates past the edge are clamped to the last column or row, so edge blocks of a size
    // not divisible by 4 repeat edge pixels.
    auto px = [&](int x, int y) {
        x = std::min(x, w - 1), y = std::min(y, h - 1);
        return reinterpret_cast<const uint8_t*>(rgba.data()) + (y * w + x) * 4;
    };
    for (int by = 0; by < h; by += 4)
        for (int bx = 0; bx < w; bx += 4) {
            std::string block(16, '\0');
            for (int k = 0; k < 16; ++k)
                block[k / 2] |= static_cast<char>((px(bx + k % 4, by + k / 4)[3] >> 4) << (4 * (k & 1)));
            // hi and lo are the largest and smallest packed 5:6:5 values of the block, stored as
            // c0 then c1 at bytes 8 to 11.
            uint32_t hi = 0, lo = 0xFFFF;
            for (int k = 0; k < 16; ++k) {
                uint32_t c = to565(px(bx + k % 4, by + k / 4));
                hi = std::max(hi, c), lo = std::min(lo, c);
            }
            std::string ends = le16(hi) + le16(lo);
            block.replace(8, 4, ends);
            int pal[4][3];
            for (int ch = 0; ch < 3; ++ch) {
                // Widens 5 and 6 bits by shifting left and rounds the two inner colours as the
                // decoders do, so each index chosen here decodes to the colour it was chosen for.
                int a = ch == 0 ? (hi >> 11) << 3 : ch == 1 ? ((hi >> 5) & 63) << 2 : (hi & 31) << 3;
                int b = ch == 0 ? (lo >> 11) << 3 : ch == 1 ? ((lo >> 5) & 63) << 2 : (lo & 31) << 3;
                pal[0][ch] = a, pal[1][ch] = b, pal[2][ch] = (2 * a + b + 1) / 3,
                pal[3][ch] = (a + 2 * b + 1) / 3;
            }
            // Each pixel takes the palette entry of least squared RGB distance, two bits per pixel
            // with pixel 0 lowest, stored at bytes 12 to 15.
            uint32_t indices = 0;
            for (int k = 0; k < 16; ++k) {
                const uint8_t* p = px(bx + k % 4, by + k / 4);
                int best = 0, best_d = INT_MAX;
                for (int i = 0; i < 4; ++i) {
                    int d = 0;
                    for (int ch = 0; ch < 3; ++ch) d += (p[ch] - pal[i][ch]) * (p[ch] - pal[i][ch]);
                    if (d < best_d) best = i, best_d = d;
                }
                indices |= static_cast<uint32_t>(best) << (2 * k);
            }
            block.replace(12, 4, le32(indices));
            out += block;
        }
    return out;
}

// Gradient RGBA image; each channel stays below 255 because x < w and y < h, e.g. x = 15 of w = 16
// gives 15 * 255 / 16 = 239.
std::string smooth_rgba(int w, int h) {
    std::string s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s +=
                std::string{static_cast<char>(x * 255 / w), static_cast<char>(y * 255 / h),
                            static_cast<char>(255 - x * 255 / w), static_cast<char>((x + y) * 255 / (w + h))};
    return s;
}

// Hand-made blocks with the colours the rules give.
TEST(Dxt, DecodersOnHandMadeBlocks) {
    // The expected bytes follow from shift widening and the rules' rounding: for c0 = 0xF800 (248,
    // 0, 0) and c1 = 0x001F (0, 0, 248), index 2 is (2 * 248 + 1) / 3 = 165 = 0xa5 and (248 + 1) /
    // 3 = 83 = 0x53. With c0 < c1 DXT1 has three colours, index 2 the midpoint 0x7c and index 3
    // alpha 0. DXT3 alpha is the nibble times 17; DXT5's eight-value table gives (6 * 255 + 3) / 7
    // = 219 = 0xdb for index 2.
    struct Case {
        const char* what;
        void (*decode)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
        std::string block;
        int32_t bits;
        std::string first_pixels;  // pixels 0 to 3 of row 0
    } cases[] = {
        {"four colours", dxt1Decompress, le16(0xF800) + le16(0x001F) + le32(0xE4), 24,
         std::string("\xf8\0\0\0\0\xf8\xa5\0\x53\x53\0\xa5", 12)},
        {"three colours, transparent fourth", dxt1Decompress, le16(0x001F) + le16(0xF800) + le32(0xE4), 32,
         std::string("\0\0\xf8\xff\xf8\0\0\xff\x7c\0\x7c\xff\xa5\0\x53\0", 16)},
        {"green by shifts", dxt1Decompress, le16(0x07E0) + le16(0x07E0) + le32(0), 24,
         std::string("\0\xfc\0\0\xfc\0\0\xfc\0\0\xfc\0", 12)},
        {"explicit alpha", dxt3Decompress,
         le16(0x3210) + std::string(6, '\0') + le16(0xFFFF) + le16(0) + le32(0), 32,
         std::string("\xf8\xfc\xf8\0\xf8\xfc\xf8\x11\xf8\xfc\xf8\x22\xf8\xfc\xf8\x33", 16)},
        {"eight alphas", dxt5Decompress,
         std::string("\xff\0", 2) + std::string("\x88\x0e\0\0\0\0", 6) + le16(0) + le16(0) + le32(0), 32,
         std::string("\0\0\0\xff\0\0\0\0\0\0\0\xdb\0\0\0\x24", 16)},  // indices 0, 1, 2, 7
        {"six alphas", dxt5Decompress,
         std::string("\0\xff", 2) + std::string("\xbe\x0a\0\0\0\0", 6) + le16(0) + le16(0) + le32(0), 32,
         std::string("\0\0\0\0\0\0\0\xff\0\0\0\x33\0\0\0\xcc", 16)},  // indices 6, 7, 2, 5
    };
    for (auto& c : cases) {
        // Pre-filled with 0xEE so that pixels a decoder left unwritten would show.
        std::vector<uint8_t> out(4 * 4 * c.bits / 8, 0xEE);
        c.decode(reinterpret_cast<const uint8_t*>(c.block.data()), out.data(), 4, 4, c.bits);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), c.first_pixels.size()), c.first_pixels)
            << c.what;
    }
    // A 2 x 2 level decodes into a 64-byte block: only its 4 pixels are written.
    std::string block = le16(0xFFFF) + le16(0xFFFF) + le32(0);
    std::vector<uint8_t> out(64, 0);
    // The colour 0xFFFF widens to f8 fc f8; 2 x 2 at 24 bits is 12 bytes, and the other 52 must
    // stay zero.
    dxt1Decompress(reinterpret_cast<const uint8_t*>(block.data()), out.data(), 2, 2, 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 64), std::string(12, '\xf8')
                                                                            .replace(1, 1, "\xfc")
                                                                            .replace(4, 1, "\xfc")
                                                                            .replace(7, 1, "\xfc")
                                                                            .replace(10, 1, "\xfc") +
                                                                        std::string(52, '\0'));
}

TEST_F(DdsTest, ImageMagickAndOwnFixturesDecode) {
    // A 16 x 8 DXT3 file from the local encoder, loaded with TX_ORDER 1 so pixels stay R, G, B, A
    // (type 1).
    std::string rgba = smooth_rgba(16, 8);
    put("c.dds", dds_header(16, 8, 1, "DXT3") + dxt3_encode(rgba, 16, 8));
    txOptions(TX_ORDER, 1);
    Owned d3(txLoad(path("c.dds").c_str()));
    ASSERT_TRUE(d3);
    EXPECT_EQ(d3->bits, 32);
    EXPECT_EQ(d3->subtype, 2);
    EXPECT_EQ(d3->type, 1);
    // Colour error comes from 5:6:5 quantisation and the end points chosen, allowed up to 40;
    // 4-bit alpha loses at most 15, e.g. 0x0f decodes to 0.
    EXPECT_LE(max_difference(level0(d3.b), rgba), 40);
    for (int i = 0; i < 16 * 8; ++i)
        EXPECT_LE(std::abs(d3->data[0][4 * i + 3] - static_cast<uint8_t>(rgba[4 * i + 3])), 15);

    REQUIRE_CONVERT();
    std::string rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb += rgba.substr(i, 3);
    put("src.ppm", txtest::ppm(16, 8, rgb));
    // dxt1 with 3 mipmaps gives level 0 plus three, 4 levels at 24 bits; dxt5 with half alpha and
    // no mipmaps gives one 32-bit level.
    struct Case {
        const char *options, *file, *map;
        int32_t bits, subtype, levels;
    } cases[] = {
        {"-define dds:compression=dxt1 -define dds:mipmaps=3", "a.dds", "rgb", 24, 0, 4},
        {"-alpha set -channel A -fx 0.5 +channel -define dds:compression=dxt5 -define dds:mipmaps=0", "b.dds",
         "rgba", 32, 2, 1},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(txtest::convert(path("src.ppm") + " " + c.options + " " + path(c.file))) << c.file;
        Owned b(txLoad(path(c.file).c_str()));
        ASSERT_TRUE(b) << c.file << " " << SYS_GetError();
        EXPECT_EQ(b->format, TX_FORMAT_DDS);
        EXPECT_EQ(b->bits, c.bits) << c.file;
        EXPECT_EQ(b->subtype, c.subtype) << c.file;
        EXPECT_EQ(b->levels, c.levels) << c.file;
        // Keeps only the w x h pixels of level 0, the bytes the raw oracle holds.
        std::string decoded = level0(b.b).substr(0, 16 * 8 * c.bits / 8);
        // ImageMagick widens 5:6:5 by replicating the high bits; these decoders shift.
        std::string raw = path("oracle.raw");
        // convert decodes the same DDS file to plain 8-bit rgb or rgba bytes, which serve as the
        // oracle.
        ASSERT_TRUE(txtest::convert(path(c.file) + " -depth 8 " + c.map + ":" + raw));
        EXPECT_LE(max_difference(decoded, vxtest::read_file(raw)), 8) << c.file;
    }
}

// One DXT1 DDS of w x h with count levels, every block a distinct pattern.
std::string dxt1_dds(uint32_t w, uint32_t h, uint32_t count, uint32_t header_count = 0) {
    // A non-zero header_count lets the header claim a count other than the levels written. Each
    // level is ceil(w / 4) x ceil(h / 4) blocks of 8 bytes, e.g. 256 x 256 gives 64 x 64 blocks,
    // 32768 bytes.
    std::string s = dds_header(w, h, header_count ? header_count : count, "DXT1");
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t lw = std::max(1u, w >> i), lh = std::max(1u, h >> i);
        s += txtest::pattern(static_cast<int>((lw + 3) / 4), static_cast<int>((lh + 3) / 4), 8,
                             static_cast<int>(i));
    }
    return s;
}

TEST_F(DdsTest, LevelSkippingAndTheThirteenLevelCap) {
    // Quality drops that many top levels when the file has them: 256 x 256 with 9 levels at
    // quality 2 starts at 64 x 64 with 7. A lone 64 x 64 level cannot be dropped, so it is read
    // whole and scaled down to 16 x 16. 8192 x 4 has 14 levels and keeps 13 either way; at quality
    // 1 the top one goes, giving 4096 x 2.
    struct Case {
        uint32_t w, h, count;
        int32_t quality;
        int32_t levels, width, height;
    } cases[] = {
        {256, 256, 9, 1, 8, 128, 128}, {256, 256, 9, 2, 7, 64, 64},
        {256, 256, 9, 0, 9, 256, 256}, {64, 64, 1, 2, 1, 16, 16},  // read whole, then scaled by the loader
        {4, 4, 2, 2, 1, 2, 2},                                     // skipping keeps one level
        {8192, 4, 14, 0, 13, 8192, 4}, {8192, 4, 14, 1, 13, 4096, 2},
    };
    for (auto& c : cases) {
        txOptions(TX_QUALITY, c.quality);
        put("l.dds", dxt1_dds(c.w, c.h, c.count));
        Owned b(txLoad(path("l.dds").c_str()));
        ASSERT_TRUE(b) << c.w << " " << c.count << " " << SYS_GetError();
        EXPECT_EQ(b->levels, c.levels) << c.w << " q" << c.quality;
        EXPECT_EQ(b->width, c.width) << c.w << " q" << c.quality;
        EXPECT_EQ(b->height, c.height) << c.w << " q" << c.quality;
        // Slots past the level count stay null.
        for (int i = c.levels; i < TX_MAX_LEVELS; ++i) EXPECT_EQ(b->data[i], nullptr);
    }
}

TEST_F(DdsTest, FlipAndOrderActOnEveryDecodedLevel) {
    // plain is loaded before TX_FLIP and TX_ORDER are turned on, flipped after.
    put("f.dds", dxt1_dds(8, 8, 2));
    Owned plain(txLoad(path("f.dds").c_str()));
    txOptions(TX_FLIP, 1);
    txOptions(TX_ORDER, 1);
    Owned flipped(txLoad(path("f.dds").c_str()));
    ASSERT_TRUE(plain && flipped);
    EXPECT_EQ(plain->type, 0);  // decoded R,G,B, swapped to the wanted B,G,R
    EXPECT_EQ(flipped->type, 1);
    for (int level = 0; level < 2; ++level) {
        int side = 8 >> level;
        // Each flipped pixel equals the plain pixel of the mirrored row with its three channels
        // reversed, at level 1 as well as level 0.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(flipped->data[level][(y * side + x) * 3 + k],
                              plain->data[level][((side - 1 - y) * side + x) * 3 + 2 - k]);
    }
}

// Blocks of every kind of case: random words, with equal and ordered end points mixed in, so that
// both colour rules and both alpha rules occur.
std::string random_blocks(size_t count, int block_bytes, uint32_t seed) {
    std::string s;
    // Xorshift seeded from seed, so the same seed gives the same blocks.
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    for (size_t i = 0; i < count; ++i) {
        std::string b;
        for (int k = 0; k < block_bytes; k += 4) b += le32(next());
        // In both layouts c0 and c1 are the 16-bit words 8 and 6 bytes before the block's end;
        // copying c0 over c1 in every fifth block makes them equal, which sends DXT1 to its
        // three-colour rule.
        if (i % 5 == 1) b.replace(block_bytes - 6, 2, b.substr(block_bytes - 8, 2));  // c0 == c1
        // Equal DXT5 alpha end points select the six-value rule (a1 >= a0); for DXT3 these bytes
        // are only alpha nibbles.
        if (i % 7 == 2 && block_bytes == 16) b[1] = b[0];                             // a0 == a1
        s += b;
    }
    return s;
}

// The decoders' rules pixel by pixel: what every decoded level must hold. kind 1, 3 or 5; the
// first min(p, 4) bytes of R, G, B, A (B, G, R, A when bgr) of every pixel inside w x h.
std::string reference_level(const std::string& blocks, int kind, int w, int h, int p, bool bgr) {
    // At least 64 bytes: loader levels are compared to this string whole, so a level smaller than
    // a block must hold 64 bytes, zero past its pixels.
    std::string out(std::max(static_cast<size_t>(w) * h * p, size_t(64)), '\0');
    int block_bytes = kind == 1 ? 8 : 16;
    size_t at = 0;
    for (int by = 0; by < h; by += 4)
        for (int bx = 0; bx < w; bx += 4, at += block_bytes) {
            auto* b = reinterpret_cast<const uint8_t*>(blocks.data()) + at;
            // DXT1 blocks are colour only; DXT3 and DXT5 put 8 alpha bytes first.
            const uint8_t* c = kind == 1 ? b : b + 8;
            uint32_t c0 = c[0] | c[1] << 8, c1 = c[2] | c[3] << 8;
            // Widening by shifts: 5 bits by << 3 and 6 bits by << 2, so 31 becomes 248 and 63
            // becomes 252.
            int e[2][3] = {{int(c0 >> 11) << 3, int((c0 >> 5) & 63) << 2, int(c0 & 31) << 3},
                           {int(c1 >> 11) << 3, int((c1 >> 5) & 63) << 2, int(c1 & 31) << 3}};
            // DXT3 and DXT5 always use four colours; DXT1 only when c0 > c1 as unsigned 16-bit
            // values, otherwise three colours plus an index 3 of alpha 0 that keeps its
            // interpolated colour.
            bool four = kind != 1 || c0 > c1;
            int colours[4][4];
            for (int ch = 0; ch < 3; ++ch) {
                colours[0][ch] = e[0][ch], colours[1][ch] = e[1][ch];
                colours[2][ch] = four ? (2 * e[0][ch] + e[1][ch] + 1) / 3 : (e[0][ch] + e[1][ch]) / 2;
                colours[3][ch] = (e[0][ch] + 2 * e[1][ch] + 1) / 3;
            }
            colours[0][3] = colours[1][3] = colours[2][3] = 255, colours[3][3] = four ? 255 : 0;
            // DXT5 alpha: a0 > a1 gives eight values, entry i + 1 = ((7 - i) * a0 + i * a1 + 3) /
            // 7; otherwise entries 2 to 5 interpolate by fifths, 6 is 0 and 7 is 255. For a0 = 0,
            // a1 = 255, entry 2 is (255 + 2) / 5 = 51.
            int a0 = b[0], a1 = b[1], table[8] = {a0, a1};
            for (int i = 1; i < 7; ++i) table[i + 1] = a1 < a0 ? ((7 - i) * a0 + i * a1 + 3) / 7 : 0;
            if (a1 >= a0) {
                for (int i = 1; i < 5; ++i) table[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
                table[7] = 255;
            }
            for (int k = 0; k < 16; ++k) {
                int x = bx + k % 4, y = by + k / 4;
                // Pixels of a clipped edge block that fall outside w x h are skipped.
                if (x >= w || y >= h) continue;
                // Byte 4 + row holds that row's four 2-bit indices, pixel 0 lowest.
                int index = (c[4 + k / 4] >> (2 * (k % 4))) & 3;
                int rgba[4] = {colours[index][0], colours[index][1], colours[index][2], colours[index][3]};
                // Nibble times 17 maps 0..15 onto 0..255.
                if (kind == 3) rgba[3] = ((b[k / 2] >> (4 * (k & 1))) & 15) * 17;
                if (kind == 5) {
                    // Sixteen 3-bit indices in two 24-bit groups: bytes 2 to 4 for pixels 0 to 7,
                    // bytes 5 to 7 for pixels 8 to 15.
                    const uint8_t* half = b + 2 + 3 * (k / 8);
                    uint32_t bits24 = half[0] | half[1] << 8 | half[2] << 16;
                    rgba[3] = table[(bits24 >> (3 * (k % 8))) & 7];
                }
                if (bgr) std::swap(rgba[0], rgba[2]);
                // Depths under 32 bits keep the first p channels, so 8 bits keep R only, or B when
                // bgr.
                for (int i = 0; i < std::min(p, 4); ++i)
                    out[(static_cast<size_t>(y) * w + x) * p + i] = char(rgba[i]);
            }
        }
    return out;
}

// One DXT variant: the kind number reference_level takes, the DDS fourcc, and its decoder.
struct DxtKind {
    int kind;
    const char* fourcc;
    void (*decode)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
};
// A block's bytes, the blocks of a level of w x h, and their bytes.
int block_bytes(const DxtKind& k) { return k.kind == 1 ? 8 : 16; }
// Blocks per level round up in each direction: 13 x 9 needs 4 x 3 = 12.
size_t level_blocks(int w, int h) { return size_t((w + 3) / 4) * ((h + 3) / 4); }
size_t level_bytes(const DxtKind& k, int w, int h) { return level_blocks(w, h) * block_bytes(k); }

const DxtKind dxt_kinds[] = {
    {1, "DXT1", dxt1Decompress}, {3, "DXT3", dxt3Decompress}, {5, "DXT5", dxt5Decompress}};

// Whole interior blocks, clipped edge blocks and levels smaller than a block, at every pixel
// size: each decoder writes exactly the pixels of the rules and nothing past them.
TEST(Dxt, DecodersMatchThePixelRulesAtEverySizeAndDepth) {
    const int sizes[][2] = {{1, 1}, {2, 2},  {3, 5},   {4, 4},  {5, 7},
                            {8, 4}, {13, 9}, {16, 16}, {17, 3}, {4, 13}};
    for (const DxtKind& k : dxt_kinds)
        for (auto& size : sizes)
            for (int bits : {8, 16, 24, 32}) {
                int w = size[0], h = size[1], p = bits / 8;
                // Seed from size and depth, so each case gets its own blocks.
                std::string blocks = random_blocks(level_blocks(w, h), block_bytes(k),
                                                   static_cast<uint32_t>(w * 100 + h * 10 + bits));
                std::string want = reference_level(blocks, k.kind, w, h, p, false);
                // Sixteen zero bytes past the expected end catch any write beyond it.
                std::vector<uint8_t> out(want.size() + 16, 0);
                k.decode(reinterpret_cast<const uint8_t*>(blocks.data()), out.data(), w, h, bits);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), out.size()),
                          want + std::string(16, '\0'))
                    << k.fourcc << " " << w << "x" << h << " bits " << bits;
            }
}

// DXT5 alpha of every pair of end points, each block holding every index: both rules and each
// table entry against the rules.
TEST(Dxt, Dxt5AlphaOfEveryPairOfEndPoints) {
    std::string blocks = random_blocks(65536, 16, 99);
    // Block i takes a0 from the low byte and a1 from the high byte of i, covering all 65536 pairs.
    for (size_t i = 0; i < 65536; ++i) {
        blocks[16 * i] = char(i & 255), blocks[16 * i + 1] = char(i >> 8);
        uint64_t bits = 0;
        // Pixel k's index is (k + i) & 7, so each block uses all eight indices twice, packed into
        // bytes 2 to 7.
        for (int k = 0; k < 16; ++k) bits |= uint64_t((k + i) & 7) << (3 * k);
        for (int b = 0; b < 6; ++b) blocks[16 * i + 2 + b] = char(bits >> (8 * b));
    }
    // 1024 x 1024 pixels are 256 x 256 blocks, one per pair.
    std::string want = reference_level(blocks, 5, 1024, 1024, 4, false);
    std::vector<uint8_t> out(want.size(), 0);
    dxt5Decompress(reinterpret_cast<const uint8_t*>(blocks.data()), out.data(), 1024, 1024, 32);
    EXPECT_TRUE(std::memcmp(out.data(), want.data(), want.size()) == 0);
}

// A DDS of w x h with its whole mip chain of random blocks.
std::string random_dds(const DxtKind& k, int w, int h, int* count) {
    *count = 1;
    // One level per halving of the larger side down to 1: 19 x 10 gives 19, 9, 4, 2, 1, count 5;
    // 32 x 32 gives 6.
    for (int side = std::max(w, h); side > 1; side >>= 1) ++*count;
    std::string s = dds_header(w, h, *count, k.fourcc);
    for (int i = 0; i < *count; ++i) {
        int lw = std::max(1, w >> i), lh = std::max(1, h >> i);
        s += random_blocks(level_blocks(lw, lh), block_bytes(k), 7 * i + k.kind);
    }
    return s;
}

// Every road by which DXT blocks become pixels: the loader in either channel order, the reader
// called on its own, a DDS loaded as another image's alpha companion, and a VTZ file; every
// level holds the pixels of the rules in the order its type names.
TEST_F(DdsTest, EveryRoadToDecodedPixelsGivesThePixelsOfTheRules) {
    for (const DxtKind& k : dxt_kinds)
        for (auto& size : {std::pair{19, 10}, std::pair{32, 32}}) {
            // DXT1 decodes to 24 bits, DXT3 and DXT5 to 32.
            int w = size.first, h = size.second, count = 0, p = k.kind == 1 ? 3 : 4;
            std::string file = random_dds(k, w, h, &count);
            std::string where = std::string(k.fourcc) + " " + std::to_string(w) + "x" + std::to_string(h);
            // Walks the file past its 128-byte header level by level and expects each level to be
            // the reference decoding, B, G, R unless type is 1.
            auto expect_levels = [&](const txBitmap* b, int32_t type, const std::string& how) {
                ASSERT_TRUE(b) << where << " " << how;
                EXPECT_EQ(b->type, type) << where << " " << how;
                ASSERT_EQ(b->levels, count) << where << " " << how;
                size_t at = 128;
                for (int i = 0; i < count; ++i) {
                    int lw = std::max(1, w >> i), lh = std::max(1, h >> i);
                    size_t bytes = level_bytes(k, lw, lh);
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data[i]), b->sizes[i]),
                              reference_level(file.substr(at, bytes), k.kind, lw, lh, p, type != 1))
                        << where << " " << how << " level " << i;
                    at += bytes;
                }
            };
            // TX_ORDER 0 and 1 must give types 0 and 1; the order is set back to 0 for later
            // loads.
            auto load_in_both_orders = [&](const char* name, const std::string& how) {
                for (int32_t order : {0, 1}) {
                    txOptions(TX_ORDER, order);
                    Owned b(txLoad(path(name).c_str()));
                    expect_levels(b.b, order, how + ", order " + std::to_string(order));
                }
                txOptions(TX_ORDER, 0);
            };
            put("i.dds", file);
            load_in_both_orders("i.dds", "loader");
            // The reader alone gives type 1, R, G, B as decoded.
            Owned direct(
                ddsRead(reinterpret_cast<const uint8_t*>(file.data()), static_cast<int32_t>(file.size())));
            expect_levels(direct.b, 1, "reader on its own");

            // As an alpha companion the image is taken as read: the R of its pixels is the alpha
            // of the image it belongs to, which is decoded in the loader's order.
            put("g.dds", file);
            put("g_a.dds", file);
            Owned with_alpha(txLoad(path("g.dds").c_str()));
            ASSERT_TRUE(with_alpha) << where;
            EXPECT_EQ(with_alpha->type, 0) << where;
            // base is the image as the loader gives it in order 0 (B, G, R); map is the companion
            // as read, R first.
            std::string base = reference_level(file.substr(128), k.kind, w, h, p, true);
            std::string map = reference_level(file.substr(128), k.kind, w, h, p, false);
            std::string want(size_t(w) * h * 4, '\0');
            // Each expected pixel is 4 bytes whatever p is: base's three colour bytes, then the
            // companion's R.
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                want.replace(4 * i, 3, base.substr(p * i, 3));
                want[4 * i + 3] = map[p * i];
            }
            EXPECT_EQ(level0(with_alpha.b).substr(0, want.size()), want) << where << " with a companion";
            std::remove(path("g_a.dds").c_str());

            // VTZ of the same blocks, stored raw.
            std::string vtz = "VTZ " + le16(w) + le16(h) + k.fourcc + le16(count);
            size_t at = 128;
            for (int i = 0; i < count; ++i) {
                int lw = std::max(1, w >> i), lh = std::max(1, h >> i);
                size_t bytes = level_bytes(k, lw, lh);
                vtz += le32(static_cast<uint32_t>(-static_cast<int32_t>(bytes))) + file.substr(at, bytes);
                at += bytes;
            }
            put("v.vtz", vtz);
            load_in_both_orders("v.vtz", "VTZ");
        }
}

// Kept as DXT blocks or decoded: the keep flags, TX_MODE (VTZ only) and the disable switches.
TEST(DdsKeep, KeepOrDecodeMatrix) {
    // The lambda's count of failures comes back as exit_code, expected 0; the -disable-dxt5 switch
    // is added only inside that run.
    auto r = vxtest::run_child([] {
        char prog[] = "prog", d5[] = "-disable-dxt5";
        char* argv[] = {prog, d5};
        SYS_CfgAddArgs(2, argv);
        txtest::reset_loader();
        std::string dxt1 = dds_header(4, 4, 1, "DXT1") + std::string(8, '\x11');
        std::string dxt5 = dds_header(4, 4, 1, "DXT5") + std::string(16, '\x22');
        txOptions(TX_DXT1, 1);
        txOptions(TX_DXT5, 1);  // ignored: disabled
        // DDS keeps DXT1 blocks (type 5) in either TX_MODE; DXT5 is decoded (type 1, subtype 2)
        // despite TX_DXT5, because of the disable switch.
        struct Case {
            const std::string* file;
            int32_t mode, type, subtype;
        } cases[] = {{&dxt1, 1, 5, TX_DXT1}, {&dxt1, 0, 5, TX_DXT1}, {&dxt5, 1, 1, 2}};
        int failures = 0;
        for (auto& c : cases) {
            txOptions(TX_MODE, c.mode);
            txBitmap* b = ddsRead(reinterpret_cast<const uint8_t*>(c.file->data()),
                                  static_cast<int32_t>(c.file->size()));
            // bits give the decoded depth even for kept blocks: 24 for DXT1, 32 for DXT5.
            if (!b || b->type != c.type || b->subtype != c.subtype || b->bits != (c.file == &dxt1 ? 24 : 32))
                ++failures;
            // A kept level is the 8 block bytes as they stand in the file.
            if (b && b->type == 5 && (b->sizes[0] != 8 || b->data[0][0] != 0x11)) ++failures;
            if (b) txFree(&b);
        }
        // VTZ keeps only with TX_MODE 1.
        std::string vtz = "VTZ " + le16(4) + le16(4) + "DXT1" + le16(1) + le32(static_cast<uint32_t>(-8)) +
                          std::string(8, '\x11');
        // With TX_DXT1 still on, VTZ keeps blocks only in mode 1 and decodes them in mode 0.
        for (int32_t mode : {1, 0}) {
            txOptions(TX_MODE, mode);
            txBitmap* b =
                ddzRead(reinterpret_cast<const uint8_t*>(vtz.data()), static_cast<int32_t>(vtz.size()));
            if (!b || b->type != (mode == 1 ? 5 : 1)) ++failures;
            if (b) txFree(&b);
        }
        return failures;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(DdsTest, VtzWriteThenReadRoundTrips) {
    txOptions(TX_DXT1, 1);
    // 64 x 32 gives 7 levels; level 0 is 16 x 8 blocks of 8 bytes, 1024 bytes.
    std::string file = dxt1_dds(64, 32, 7);
    // Level 0 compresses well, the others are patterns that stay raw.
    file.replace(128, 128, std::string(128, '\x5a'));
    put("k.dds", file);
    Owned dds(txLoad(path("k.dds").c_str()));
    ASSERT_TRUE(dds);
    // TX_DXT1 keeps the blocks, the only form the VTZ writer accepts.
    ASSERT_EQ(dds->type, 5);
    ASSERT_EQ(txSave(TX_FORMAT_VTZ, path("k.vtz").c_str(), dds.b), 0);
    std::string vtz = vxtest::read_file(path("k.vtz"));
    EXPECT_EQ(vtz.substr(0, 14), "VTZ " + le16(64) + le16(32) + "DXT1" + le16(7));
    int32_t first = 0;
    // The first level's length follows the 14-byte header; a positive one marks a compressed
    // block.
    std::memcpy(&first, vtz.data() + 14, 4);
    EXPECT_GT(first, 0);  // level 0 (1024 bytes) is stored as a smaller block
    EXPECT_LT(first, 1024);
    Owned back(txLoad(path("k.vtz").c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, TX_FORMAT_VTZ);
    EXPECT_EQ(back->type, 5);
    EXPECT_EQ(back->levels, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back->data[i]), back->sizes[i]),
                  std::string(reinterpret_cast<char*>(dds->data[i]), dds->sizes[i]))
            << i;
    // With keeping off, the VTZ and the DDS must decode to the same sizes and pixels.
    txOptions(TX_DXT1, 0);
    Owned decoded(txLoad(path("k.vtz").c_str()));
    Owned decoded_dds(txLoad(path("k.dds").c_str()));
    ASSERT_TRUE(decoded && decoded_dds);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(decoded->sizes[i], decoded_dds->sizes[i]);
    EXPECT_EQ(level0(decoded.b), level0(decoded_dds.b));

    // Only bitmaps still holding the blocks of a DDS file are written.
    for (txBitmap* b : {decoded_dds.b, decoded.b}) {
        EXPECT_EQ(txSave(TX_FORMAT_VTZ, path("no.vtz").c_str(), b), -1);
        EXPECT_EQ(SYS_GetError(), ERR_TX_NO_FILTER);
    }
    struct stat st {};
    // Refused writes leave no file behind.
    EXPECT_NE(stat(path("no.vtz").c_str(), &st), 0);
    EXPECT_EQ(txtest::writer_refusals(TX_FORMAT_VTZ, dds.b, ERR_CANNOT_CREATE, ERR_CANNOT_CREATE), 0);
}

// A VTZ level whose block's stream ends before its announced size is refused with code 8,
// kept as blocks or decoded, as the first level or a later one; no level is padded with zeros.
TEST_F(DdsTest, VtzLevelsShortOfTheirSizeAreRefused) {
    const std::string level0 = vxtest::noise(2048, 7);  // 64 x 64 DXT1
    const std::string level1 = vxtest::noise(512, 8);   // 32 x 32
    auto vtz = [](int levels, const std::string& body) {
        return "VTZ " + le16(64) + le16(64) + "DXT1" + le16(static_cast<uint32_t>(levels)) + body;
    };
    // A positive length marks the level as a compressed block of that many bytes.
    auto record = [](const std::string& block) { return le32(static_cast<uint32_t>(block.size())) + block; };
    txOptions(TX_DXT1, 1);
    for (int32_t mode : {1, 0}) {
        txOptions(TX_MODE, mode);
        std::string whole =
            put("whole.vtz", vtz(2, record(vxtest::z_block(level0)) + record(vxtest::z_block(level1))));
        Owned good(txLoad(whole.c_str()));
        ASSERT_NE(good.b, nullptr) << "mode " << mode;
        if (mode == 1) {
            // Mode 1 keeps the blocks, so level 0 must equal the bytes that were compressed.
            EXPECT_TRUE(std::string(reinterpret_cast<char*>(good.b->data[0]), 2048) == level0);
        }
        // Each truncated stream, as the only level or as level 1 after a whole level 0, fails the
        // whole load with ERR_COMPRESSION in both modes.
        for (const auto& s : vxtest::short_z_blocks(level0)) {
            std::string name = put("first.vtz", vtz(1, record(s.block)));
            EXPECT_EQ(txLoad(name.c_str()), nullptr) << s.what << ", mode " << mode;
            EXPECT_EQ(SYS_GetError(), ERR_COMPRESSION) << s.what << ", mode " << mode;
        }
        for (const auto& s : vxtest::short_z_blocks(level1)) {
            std::string name = put("second.vtz", vtz(2, record(vxtest::z_block(level0)) + record(s.block)));
            EXPECT_EQ(txLoad(name.c_str()), nullptr) << s.what << ", second level, mode " << mode;
            EXPECT_EQ(SYS_GetError(), ERR_COMPRESSION) << s.what << ", second level, mode " << mode;
        }
    }
}

// A VTZ level holding bytes after its DXT blocks, from the loader's own writer with one level
// lengthened (a compressed level and raw ones, by a byte or a block): only the blocks are the
// level's, kept or decoded, as from the DDS file the VTZ was written from.
TEST_F(DdsTest, VtzLevelLongerThanItsBlocksKeepsOnlyThem) {
    for (const DxtKind& k : dxt_kinds) {
        int count = 0;
        std::string file = random_dds(k, 64, 32, &count);
        size_t bytes0 = level_bytes(k, 64, 32);
        // Level 0 becomes its first block repeated, which the writer compresses, while the random
        // levels stay raw, as the two checks after saving confirm.
        std::string repeated;  // level 0 compresses, the others are stored raw
        while (repeated.size() < bytes0) repeated += file.substr(128, block_bytes(k));
        file.replace(128, bytes0, repeated);
        put("k.dds", file);
        // Each kind has its own keep option.
        int32_t keep_code = k.kind == 1 ? TX_DXT1 : k.kind == 3 ? TX_DXT3 : TX_DXT5;
        txOptions(keep_code, 1);
        Owned dds(txLoad(path("k.dds").c_str()));
        ASSERT_TRUE(dds && dds->type == 5) << k.fourcc;
        ASSERT_EQ(txSave(TX_FORMAT_VTZ, path("k.vtz").c_str(), dds.b), 0) << k.fourcc;
        std::string vtz = vxtest::read_file(path("k.vtz"));
        ASSERT_TRUE(txtest::vtz_level_packed(vtz, 0)) << k.fourcc;
        ASSERT_FALSE(txtest::vtz_level_packed(vtz, 2)) << k.fourcc;
        txOptions(keep_code, 0);
        // The decoded DDS is the reference for the decoded VTZ loads.
        Owned dds_decoded(txLoad(path("k.dds").c_str()));
        ASSERT_TRUE(dds_decoded) << k.fourcc;
        struct Case {
            const char* what;
            int level;
            std::string extra;
        } cases[] = {
            {"compressed level 0, a byte more", 0, "\x7f"},
            {"compressed level 0, a block more", 0, std::string(block_bytes(k), '\x33')},
            {"raw level 2, a byte more", 2, "\x01"},
            {"raw level 2, a block more", 2, std::string(block_bytes(k), '\x44')},
            {"raw last level, a block more", count - 1, std::string(block_bytes(k), '\x55')},
        };
        for (const Case& c : cases) {
            std::string what = std::string(k.fourcc) + " " + c.what;
            // Appends extra bytes to one stored level; kept levels must still match the DDS blocks
            // byte for byte, size included, so the extra bytes are dropped.
            std::string name = put("long.vtz", txtest::vtz_lengthen_level(vtz, c.level, c.extra));
            txOptions(keep_code, 1);
            Owned kept(txLoad(name.c_str()));
            ASSERT_TRUE(kept) << what << " error " << SYS_GetError();
            EXPECT_EQ(kept->type, 5) << what;
            ASSERT_EQ(kept->levels, count) << what;
            for (int i = 0; i < count; ++i)
                EXPECT_TRUE(std::string(reinterpret_cast<char*>(kept->data[i]), kept->sizes[i]) ==
                            std::string(reinterpret_cast<char*>(dds->data[i]), dds->sizes[i]))
                    << what << ", level " << i << ": " << kept->sizes[i] << " bytes for " << dds->sizes[i];
            txOptions(keep_code, 0);
            Owned decoded(txLoad(name.c_str()));
            ASSERT_TRUE(decoded) << what;
            for (int i = 0; i < count; ++i)
                EXPECT_TRUE(std::string(reinterpret_cast<char*>(decoded->data[i]), decoded->sizes[i]) ==
                            std::string(reinterpret_cast<char*>(dds_decoded->data[i]), dds_decoded->sizes[i]))
                    << what << ", level " << i;
        }
    }
}

TEST_F(DdsTest, MalformedFilesGiveCodes) {
    auto vtz = [](int w, int h, int count, const std::string& levels, const char* fourcc = "DXT1") {
        return "VTZ " + le16(w) + le16(h) + fourcc + le16(count) + levels;
    };
    std::string raw8 = le32(static_cast<uint32_t>(-8)) + std::string(8, '\1');
    // DDS cases: one byte short of the header, a fourcc other than DXT, levels cut at 500 bytes, a
    // header claiming 5 levels where 8 x 8 has 4 written, sizes whose blocks overrun the data,
    // zero width. VTZ cases: 13 of the 14 header bytes, no levels, 4 levels where 4 x 4 has 3
    // sizes, lengths of INT_MIN or past the end, an 8 x 8 raw level of 16 of its 32 bytes, an
    // empty level, a missing second level, and a compressed block that fails to decompress.
    struct Case {
        const char* what;
        std::string bytes;
        int32_t error;
    } cases[] = {
        {"dds 127 bytes", dds_header(4, 4, 1, "DXT1").substr(0, 127), ERR_TX_SHORT_DATA},
        {"dds not dxt", dds_header(4, 4, 1, "ATI2") + std::string(16, '\0'), ERR_TX_TYPE},
        {"dds short levels", dxt1_dds(64, 64, 7).substr(0, 128 + 500), ERR_TX_SHORT_DATA},
        {"dds lying count", dxt1_dds(8, 8, 4, 5), ERR_TX_SHORT_DATA},
        {"dds huge", dds_header(0x7fffffff, 0x7fffffff, 1, "DXT5") + std::string(64, '\0'),
         ERR_TX_SHORT_DATA},
        {"dds zero width", dds_header(0, 4, 1, "DXT1") + std::string(8, '\0'), ERR_TX_SHORT_DATA},
        {"vtz 13 bytes", vtz(4, 4, 1, "").substr(0, 13), ERR_TX_SHORT_DATA},
        {"vtz no levels", vtz(4, 4, 0, ""), ERR_TX_SHORT_DATA},
        {"vtz count past the sizes", vtz(4, 4, 4, raw8 + raw8 + raw8 + raw8), ERR_TX_SHORT_DATA},
        {"vtz negative size", vtz(-4, 4, 1, raw8), ERR_TX_SHORT_DATA},
        {"vtz INT_MIN length", vtz(4, 4, 1, le32(0x80000000u) + std::string(64, '\0')), ERR_TX_SHORT_DATA},
        {"vtz length past the end", vtz(4, 4, 1, le32(1000) + std::string(64, '\0')), ERR_TX_SHORT_DATA},
        {"vtz short raw level", vtz(8, 8, 1, le32(static_cast<uint32_t>(-16)) + std::string(16, '\0')),
         ERR_TX_SHORT_DATA},
        {"vtz empty level", vtz(4, 4, 1, le32(0)), ERR_TX_SHORT_DATA},
        {"vtz missing second level", vtz(8, 8, 2, le32(static_cast<uint32_t>(-32)) + std::string(32, '\0')),
         ERR_TX_SHORT_DATA},
        {"vtz broken block", vtz(4, 4, 1, le32(20) + le32(8) + le32(8) + le32(0) + "junkjunk"),
         ERR_COMPRESSION},
        {"vtz other fourcc", vtz(4, 4, 1, raw8, "ATI2"), ERR_TX_TYPE},
    };
    // Both qualities, since quality 1 drops levels and every error must still be found.
    for (int32_t quality : {0, 1}) {
        txOptions(TX_QUALITY, quality);
        for (auto& c : cases) {
            std::string name = put("bad", c.bytes);
            EXPECT_EQ(txLoad(name.c_str()), nullptr) << c.what;
            EXPECT_EQ(SYS_GetError(), c.error) << c.what << " quality " << quality;
        }
    }
}

}  // namespace
