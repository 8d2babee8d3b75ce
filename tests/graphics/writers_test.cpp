// Every writer against every kind of bitmap: a file it writes reads back, through the loader,
// as the texels the texture manager uploads for the bitmap; a kind it cannot store so is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "tests/graphics/tx_support.h"
#include "tests/graphics/tx_upload.h"

using namespace txtest;

namespace {

using Writers = txtest::Loader;

constexpr int kWidth = 16, kHeight = 8;  // whole DXT blocks

// Smooth samples (a lossy writer keeps them within a few steps) that differ a lot from channel
// to channel, so that an exchange of two channels shows: byte k of a pixel at (x, y).
uint8_t smooth(int k, int x, int y) {
    static const int base[4] = {200, 120, 30, 90};
    return static_cast<uint8_t>(base[k] + 3 * x / 2 + 2 * y - (k == 1 ? x : 0));
}

std::string smooth_image(int channels) {
    std::string s;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < channels; ++k) s += static_cast<char>(smooth(k, x, y));
    return s;
}

struct Writer {
    int32_t format;
    const char* extension;
    int tolerance;
};
const Writer kWriters[] = {{TX_FORMAT_TGA, "tga", 0},
                           {TX_FORMAT_JPEG, "jpg", 6},
                           {TX_FORMAT_PNG, "png", 0},
                           {TX_FORMAT_VTZ, "vtz", 0},
                           {TX_FORMAT_PNM, "pnm", 0}};

// One kind of bitmap and the writers (by extension) that must store it.
struct Kind {
    std::string name;
    txBitmap* bitmap;
    std::string writes;
};

// The texels of a bitmap as it would be uploaded, and those of the file read back; for DXT
// blocks the blocks of every level with the GL enum.
std::string upload_of(const txBitmap* b) {
    if (b->type != 5) return upload_rgba(b);
    std::string s = std::to_string(b->subtype) + ":";
    for (int i = 0; i < b->levels; ++i)
        s += std::string(reinterpret_cast<const char*>(b->data[i]), b->sizes[i]);
    return s;
}

// The dummy kinds 0 to 3 and the kinds the loader gives, in both channel orders and with the
// flip on and off, through every writer.
TEST_F(Writers, EveryWriterTimesEveryBitmapKind) {
    REQUIRE_CONVERT();
    std::vector<Kind> kinds;
    for (int kind = 0; kind < 4; ++kind) {
        txBitmap* b = txCreateDummy(kind, kWidth, kHeight);
        std::string px = smooth_image(b->bits / 8);
        std::memcpy(b->data[0], px.data(), px.size());
        static const char* writes[] = {"tga jpg png pnm", "tga jpg png pnm", "png", "pnm"};
        kinds.push_back({"dummy kind " + std::to_string(kind), b, writes[kind]});
    }
    put("c.ppm", ppm(kWidth, kHeight, smooth_image(3)));
    put("g.pgm", pgm(kWidth, kHeight, smooth_image(1)));
    std::string alpha;
    for (int i = 0; i < kWidth * kHeight; ++i) alpha += static_cast<char>(40 + i);
    put("alpha.pgm", pgm(kWidth, kHeight, alpha));
    // Each file made by ImageMagick from c.ppm or g.pgm, with alpha.pgm as its alpha channel when
    // `alpha`, and the writers that must store the bitmap it loads as.
    const struct {
        const char *file, *source;
        bool alpha;
        const char *options, *writes;
    } files[] = {
        {"c24.tga", "c.ppm", false, "-compress none ", "tga jpg png pnm"},
        {"c32.tga", "c.ppm", true, "-compress none ", "tga jpg png"},
        {"g8.tga", "g.pgm", false, "-compress none ", "tga jpg png pnm"},
        {"k_a.tga", "alpha.pgm", false, "-compress none ", "tga jpg png pnm"},
        {"k.tga", "c.ppm", false, "-compress none ", "tga jpg png"},  // k_a.tga gives it alpha: 32 bits
        {"p8.bmp", "c.ppm", false, "-colors 200 -type Palette -compress none BMP3:", ""},
        {"c32.bmp", "c.ppm", true, "-define bmp3:alpha=true BMP3:", "tga jpg png"},
        {"c24.png", "c.ppm", false, "PNG24:", "tga jpg png pnm"},
        {"c32.png", "c.ppm", true, "PNG32:", "tga jpg png"},
        {"g8.png", "g.pgm", false, "-define png:color-type=0 -depth 8 PNG:", "tga jpg png pnm"},
        {"ga.png", "g.pgm", true, "-define png:color-type=4 PNG:", ""},
        {"p8.png", "c.ppm", false, "-colors 200 PNG8:", ""},
        {"c48.png", "c.ppm", false, "-depth 16 PNG48:", ""},
        {"c24.jpg", "c.ppm", false, "-quality 95 JPG:", "tga jpg png pnm"},
        {"c24.ppm", "c.ppm", false, "", "tga jpg png pnm"},
        {"d1.dds", "c.ppm", false, "-define dds:compression=dxt1 DDS:", "tga jpg png pnm"},
        {"d5.dds", "c.ppm", true, "-define dds:compression=dxt5 DDS:", "tga jpg png"},
    };
    for (const auto& f : files) {
        std::string alpha_channel =
            f.alpha ? " " + path("alpha.pgm") + " -alpha off -compose copy-opacity -composite" : "";
        ASSERT_TRUE(convert(path(f.source) + alpha_channel + " " + f.options + path(f.file))) << f.file;
        for (int order = 0; order < 2; ++order) {
            for (int flip = 0; flip < 2; ++flip) {
                txOptions(TX_ORDER, order);
                txOptions(TX_FLIP, flip);
                txBitmap* b = txLoad(path(f.file).c_str());
                ASSERT_TRUE(b) << f.file << " error " << SYS_GetError();
                if (std::string(f.file) == "k.tga") {
                    ASSERT_EQ(b->bits, 32) << "the companion was not added";
                }
                std::string name = std::string(f.file) + ", order " + std::to_string(order) + ", flip " +
                                   std::to_string(flip);
                kinds.push_back({name, b, f.writes});
            }
        }
    }
    // A DDS kept as DXT blocks: only the VTZ writer stores it.
    reset_loader();
    txOptions(TX_DXT5, 1);
    kinds.push_back({"d5.dds kept as blocks", txLoad(path("d5.dds").c_str()), "vtz"});
    ASSERT_TRUE(kinds.back().bitmap && kinds.back().bitmap->type == 5);

    int written = 0, refused = 0;
    for (Kind& k : kinds) {
        std::string before = level0(k.bitmap), texels = upload_of(k.bitmap);
        for (const Writer& w : kWriters) {
            reset_loader();
            txOptions(TX_JPEG_QUALITY, 100);
            if (k.bitmap->type == 5) txOptions(k.bitmap->subtype, 1);
            std::string out = path("out" + std::to_string(written + refused) + "." + w.extension);
            int32_t result = txSave(w.format, out.c_str(), k.bitmap);
            int32_t code = SYS_GetError();
            std::string cell = k.name + " as " + w.extension;
            EXPECT_EQ(level0(k.bitmap), before) << cell << ": the bitmap changed";
            bool must =
                (" " + k.writes + " ").find(std::string(" ") + w.extension + " ") != std::string::npos;
            EXPECT_EQ(result, must ? 0 : -1) << cell << " error " << code;
            if (result != 0) {
                ++refused;
                EXPECT_NE(code, 0) << cell;
                EXPECT_NE(access(out.c_str(), F_OK), 0) << cell << ": a refused write left a file";
                continue;
            }
            ++written;
            txOptions(TX_ORDER, 1);
            Owned back(txLoad(out.c_str()));
            ASSERT_TRUE(back) << cell << " error " << SYS_GetError();
            std::string got = upload_of(back.b);
            if (w.tolerance)
                EXPECT_LE(max_difference(got, texels), w.tolerance) << cell;
            else
                EXPECT_EQ(got, texels) << cell;
        }
        txFree(&k.bitmap);
    }
    EXPECT_GT(written, 100);
    EXPECT_GT(refused, 50);
}

}  // namespace
