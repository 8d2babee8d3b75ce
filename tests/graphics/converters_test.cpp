/*
 * Checks the bitmap converters on tiny dummy bitmaps: depth changes among 8, 24 and 32 bits,
 * intensity, palette expansion, inversion, box-filter shrinking and scaling, and the refusals of
 * each. Each test fills level 0 through image(), runs one converter, then compares level-0 bytes,
 * bits, subtype and the code SYS_GetError reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/converters.h"
#include "tests/graphics/tx_support.h"

using namespace txtest;

namespace {

// Makes a dummy bitmap of the given kind and size and copies the bytes into level 0; memcpy checks
// no bounds, so the bytes must fit the level the dummy allocates.
Owned image(int32_t kind, int32_t w, int32_t h, const std::string& bytes) {
    Owned b(txCreateDummy(kind, w, h));
    std::memcpy(b->data[0], bytes.data(), bytes.size());
    return b;
}

TEST(Converters, DepthChangesRoundTripAndSetTheirSubtype) {
    Owned b = image(0, 2, 1, "\x01\x02\x03\x04\x05\x06");
    // Two 24-bit pixels: widening appends an 0xff alpha byte to each, so 6 bytes become 8.
    ASSERT_EQ(tx24to32(b.b), 0);
    EXPECT_EQ(level0(b.b), std::string("\x01\x02\x03\xff\x04\x05\x06\xff", 8));
    EXPECT_EQ(b->bits, 32);
    EXPECT_EQ(b->subtype, 2);
    EXPECT_EQ(tx24to32(b.b), 0);  // other depths: nothing done
    EXPECT_EQ(b->sizes[0], 8);
    ASSERT_EQ(tx32to24(b.b), 0);
    EXPECT_EQ(level0(b.b), "\x01\x02\x03\x04\x05\x06");
    EXPECT_EQ(b->subtype, 0);

    // The second argument picks the channel kept: index 1 of pixels (01, 02, 03) and (04, 05, 06)
    // gives 02 and 05.
    ASSERT_EQ(tx24to8(b.b, 1), 0);
    EXPECT_EQ(level0(b.b), "\x02\x05");
    EXPECT_EQ(b->subtype, 3);
    // An 8-bit bitmap is not a valid input any more, so both directions report ERR_TX_BPP once the
    // depth is wrong.
    EXPECT_EQ(tx24to8(b.b, 0), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_BPP);
    ASSERT_EQ(tx8to24(b.b), 0);
    EXPECT_EQ(level0(b.b), "\x02\x02\x02\x05\x05\x05");
    EXPECT_EQ(tx8to24(b.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_BPP);

    Owned wide = image(2, 2, 1, "\x01\x02\x03\x04\x05\x06\x07\x08");
    ASSERT_EQ(tx24to8(wide.b, 2), 0);  // 32-bit input is read as 4-byte pixels
    // Channel 2 of each 4-byte pixel is its third byte: 03 and 07.
    EXPECT_EQ(level0(wide.b), "\x03\x07");
    // Index 3, the alpha byte, is out of range for the channel even on 32-bit input.
    EXPECT_EQ(tx24to8(wide.b, 3), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

// Pure red, 255, 0, 0: the plain form averages the channels, 255 / 3 = 85, while the weighted form
// gives red a smaller share, 76.
TEST(Converters, IntensityWeightedAndPlain) {
    Owned red = image(1, 1, 1, "\xff\x00\x00");
    Owned w(txIntensity(red.b, 1));
    Owned p(txIntensity(red.b, 0));
    ASSERT_TRUE(w && p);
    EXPECT_EQ(static_cast<uint8_t>(w->data[0][0]), 76);
    EXPECT_EQ(static_cast<uint8_t>(p->data[0][0]), 85);
    EXPECT_EQ(w->bits, 8);
    EXPECT_EQ(w->subtype, 3);
    EXPECT_EQ(txIntensity(nullptr, 1), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_NO_FILTER);
    EXPECT_EQ(txIntensity(w.b, 1), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_BPP);
}

TEST(Converters, PaletteAndInvert) {
    // Entries take four bytes each, so entry 7 starts at byte 28; its fourth byte (9) is not
    // copied, and index 0 reads an all-zero entry.
    uint8_t palette[1024] = {};
    palette[4 * 7 + 0] = 1, palette[4 * 7 + 1] = 2, palette[4 * 7 + 2] = 3, palette[4 * 7 + 3] = 9;
    uint8_t indices[2] = {7, 0}, out[6];
    txPaletteTo24(indices, out, 2, palette);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), std::string("\x01\x02\x03\x00\x00\x00", 6));
    Owned b = image(3, 2, 1, std::string("\x00\xf0", 2));
    // Each byte becomes 255 minus itself: 00 becomes ff and f0 becomes 0f.
    EXPECT_EQ(txInvert(b.b), 0);
    EXPECT_EQ(level0(b.b), "\xff\x0f");
}

// Box filter: 3 x 3 to 2 x 2 takes 4, 2, 2 and 1 source pixels per cell.
TEST(Converters, ShrinkAveragesUnequalCells) {
    Owned b = image(3, 3, 3, std::string("\x0a\x14\x1e\x28\x32\x3c\x46\x50\x5a", 9));
    ASSERT_EQ(_Shrink(b.b, 2, 2), 0);
    // cells: (10+20+40+50)/4=30, (30+60)/2=45, (70+80)/2=75, 90
    EXPECT_EQ(level0(b.b), std::string("\x1e\x2d\x4b\x5a", 4));
    EXPECT_EQ(b->width, 2);
    EXPECT_EQ(b->sizes[0], 4);
}

TEST(Converters, ScaleShrinksCopiesOrOnlyLogs) {
    std::string px = txtest::pattern(256, 256, 3);
    // Targets smaller in both sides are shrunk; an equal target keeps the pixels, and a larger or
    // mixed one leaves 256 x 256 as it was while still returning 0.
    struct Case {
        int32_t w, h;
        int32_t expect_w, expect_h;
    } cases[] = {{128, 128, 128, 128}, {256, 256, 256, 256}, {512, 512, 256, 256}, {128, 512, 256, 256}};
    for (auto& c : cases) {
        Owned b = image(0, 256, 256, px);
        ASSERT_EQ(txScale(b.b, c.w, c.h), 0);
        EXPECT_EQ(b->width, c.expect_w) << c.w << "x" << c.h;
        EXPECT_EQ(b->height, c.expect_h);
        if (c.expect_w == 256) {
            EXPECT_EQ(level0(b.b), px);
        }
    }
    // At half size each result pixel is the truncated mean of a 2 x 2 source square, channel by
    // channel.
    Owned b = image(0, 256, 256, px);
    ASSERT_EQ(txScale(b.b, 128, 128), 0);
    // Pixel (1, 1) of the result averages source pixels (2..3, 2..3), byte by byte.
    for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int y = 2; y < 4; ++y)
            for (int x = 2; x < 4; ++x) sum += static_cast<uint8_t>(px[(y * 256 + x) * 3 + k]);
        EXPECT_EQ(b->data[0][(1 * 128 + 1) * 3 + k], sum / 4);
    }
}

// Depths with no scaling (packed grey, depths no reader gives, DXT blocks) are refused and
// the bitmap is left as it was; 8-bit grey and alpha (16 bits) is averaged per channel.
TEST(Converters, ShrinkRefusesDepthsWithoutSamples) {
    struct Case {
        int32_t bits, type, code;
    } cases[] = {{2, 0, ERR_TX_BPP}, {12, 0, ERR_TX_BPP}, {24, 5, ERR_TX_TYPE}};
    for (const Case& c : cases) {
        Owned b = image(0, 2, 2, std::string(12, '\x10'));
        b->bits = c.bits;
        b->type = c.type;
        EXPECT_EQ(_Shrink(b.b, 1, 1), -1) << c.bits;
        EXPECT_EQ(SYS_GetError(), c.code);
        // A refusal keeps the width and the level-0 data.
        EXPECT_EQ(b->width, 2);
        EXPECT_NE(b->data[0], nullptr);
    }
    // The first bytes 10, 30, 50, 70 average to 0x40 and the second bytes 20, 40, 60, 80 to 0x50,
    // giving the 1 x 1 result 40 50.
    Owned ga = image(0, 2, 2, std::string("\x10\x20\x30\x40\x50\x60\x70\x80", 8));
    ga->bits = 16;
    ga->subtype = -1;
    ASSERT_EQ(_Shrink(ga.b, 1, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ga->data[0]), ga->sizes[0]), std::string("\x40\x50", 2));
}

// The colour converters take 8-bit colour samples only: 16-bit grey and alpha (32 bits of two
// channels) is refused with 1004 and left as it was.
TEST(Converters, ColourConvertersRefuseGreyAndAlphaOfSixteenBits) {
    // 32 bits over two channels; each converter below refuses it, leaving depth and pixels
    // unchanged.
    Owned b = image(2, 2, 1, std::string(8, '\x10'));
    b->channels = 2;
    b->subtype = -1;
    EXPECT_EQ(tx32to24(b.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_BPP);
    EXPECT_EQ(tx24to8(b.b, 0), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_BPP);
    EXPECT_EQ(txIntensity(b.b, 1), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_BPP);
    // The red-blue swap only reports -1; its error code is not checked.
    EXPECT_EQ(txSwapRB(b.b), -1);
    EXPECT_EQ(b->bits, 32);
    EXPECT_EQ(level0(b.b), std::string(8, '\x10'));
}

}  // namespace
