/*
 * Tests the texture loader: which filter content detection picks, how a colour image merges with
 * an alpha companion file named with "_a" before its extension, the order, flip and quality
 * options, loading from disk, a mounted directory and a pack, the log lines it writes, and the
 * bitmap helpers. LoaderTest fixtures write inputs into their folder with put, turn a bare name
 * into a full one with path, and load that. Tests that need command-line switches, an error
 * callback or mounted packs run inside vxtest::run_child and report by exit code, where 10 makes
 * the test skip because packs cannot be mounted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_tga.h"
#include "framework/graphics/read.h"
#include "tests/graphics/tx_support.h"
#include "tests/support/child.h"

using namespace txtest;

namespace {

// An uncompressed TGA: 24 or 32 bits (image type 2) or 8-bit grey (type 3), rows as given.
std::string tga(int w, int h, int bits, const std::string& pixels, uint8_t descriptor = 0x20) {
    // Builds the 18-byte TGA header. Byte 2 is the image type, bytes 12 to 15 are the
    // little-endian width and height, byte 16 is the bits per pixel and byte 17 the descriptor. By
    // the TGA layout, the default descriptor of 0x20 stores rows top first and 0 stores them
    // bottom first, which LoaderSources relies on.
    std::string s(18, '\0');
    s[2] = bits == 8 ? 3 : 2;
    s[12] = static_cast<char>(w), s[13] = static_cast<char>(w >> 8);
    s[14] = static_cast<char>(h), s[15] = static_cast<char>(h >> 8);
    s[16] = static_cast<char>(bits);
    s[17] = static_cast<char>(descriptor);
    return s + pixels;
}

using LoaderTest = txtest::Loader;

TEST(Detection, ByContentInTableOrder) {
    // txFindFilter gets only a pointer and no length, so each magic is padded with 140 zero bytes.
    // That leaves room for the DICOM check, which reads four bytes at offset 128, even when the
    // input is the four-byte "BMxx".
    auto padded = [](std::string s) { return s + std::string(140, '\0'); };
    std::string dicom = std::string(128, '\0') + "DICM";
    struct Case {
        std::string bytes;
        int32_t id;  // -1: none
    } cases[] = {
        {"BMxx", TX_FORMAT_BMP},
        {std::string("\0\0\2\0\0\0\0\0", 8), TX_FORMAT_TGA},
        {std::string("\0\1\1\0\0\0\1\x18", 8), TX_FORMAT_TGA},  // colour map of 256 entries
        {std::string("\0\1\1\0\0\x10\0\x18", 8), -1},           // 16 entries: not recognised
        {std::string("\0\0\3\0\0\0\0\0", 8), TX_FORMAT_TGA},
        {std::string("\0\0\x0a\0\0\0\0\0", 8), -1},  // run-length TGA
        {"P6\n", TX_FORMAT_PNM},
        {"P5\n", TX_FORMAT_PNM},
        {"P3\n", -1},
        {dicom, TX_FORMAT_DICOM},
        {"", -1},
    };
    for (auto& c : cases) {
        std::string b = padded(c.bytes);
        const txFilter* f = txFindFilter(reinterpret_cast<const uint8_t*>(b.data()));
        EXPECT_EQ(f ? f->id : -1, c.id) << testing::PrintToString(c.bytes);
        // Detection reports its outcome through the shared error code: 0 when a filter matched and
        // ERR_TX_NO_FILTER when none did.
        EXPECT_EQ(SYS_GetError(), f ? 0 : ERR_TX_NO_FILTER);
    }
}

// A 24-bit colour file with an 8-bit grey companion becomes 32 bits with subtype 2. Each colour
// pixel keeps its three bytes in order at 4*i, and byte 4*i+3 takes the map's i-th sample.
TEST_F(LoaderTest, AlphaCompanionWidensAndFillsAlpha) {
    std::string px = txtest::pattern(4, 2, 3);
    std::string alpha = "\x10\x20\x30\x40\x50\x60\x70\x80";
    put("wall.tga", tga(4, 2, 24, px));
    put("wall_a.tga", tga(4, 2, 8, alpha));
    Owned b(txLoad(path("wall.tga").c_str()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bits, 32);
    EXPECT_EQ(b->subtype, 2);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data[0] + 4 * i), 3), px.substr(3 * i, 3));
        EXPECT_EQ(b->data[0][4 * i + 3], static_cast<uint8_t>(alpha[i]));
    }
    // The map itself loads without a companion of its own.
    Owned map(txLoad(path("wall_a.tga").c_str()));
    // Loading wall_a.tga looks for wall_a_a.tga, which is not there, so the grey map comes back at
    // its own 8 bits.
    EXPECT_EQ(map->bits, 8);
}

TEST_F(LoaderTest, MissingCompanionIsNoError) {
    std::string px = txtest::pattern(3, 3, 3);
    put("plain.tga", tga(3, 3, 24, px));
    Owned b(txLoad(path("plain.tga").c_str()));
    ASSERT_TRUE(b);
    // A missing companion leaves the error code at 0, and the pixels stay exactly as in the file.
    EXPECT_EQ(SYS_GetError(), 0);
    EXPECT_EQ(b->bits, 24);
    EXPECT_EQ(level0(b.b), px);
}

// A companion that is not there (or is a folder) gives the colour file alone, opaque, with no
// error; one that is there and refused (empty, cut) fails the load with the code it fails with
// alone; a good one gives the alpha. Each format with a companion of its own kind, written by
// ImageMagick; with the default callbacks and with callbacks that have no size callback.
TEST_F(LoaderTest, CompanionMissingRefusedOrGood) {
    // Skips when the image conversion tool is missing, because every colour file and map in this
    // test is produced by it.
    REQUIRE_CONVERT();
    put("src.ppm", txtest::ppm(6, 4, txtest::pattern(6, 4, 3)));
    put("alpha.pgm", txtest::pgm(6, 4, txtest::pattern(6, 4, 1, 7)));
    struct Format {
        const char *ext, *prefix;
        int32_t cut_error, tolerance;
    } formats[] = {
        {"jpg", "-quality 95 JPG:", ERR_TX_SHORT_DATA, 6},  // a JPEG pair
        {"tga", "-compress none TGA:", ERR_TX_SHORT_DATA, 0},
        {"png", "PNG24:", 0, 0},
        {"bmp", "-type TrueColor BMP3:", ERR_TX_SHORT_DATA, 0},
        {"ppm", "PPM:", ERR_TX_SHORT_DATA, 0},
    };
    enum Companion { kMissing, kFolder, kEmpty, kCut, kGood };
    const char* companion_names[] = {"missing", "folder", "empty", "cut", "good"};
    // A second callback table whose last entry is null. The loop loads every format and companion
    // state with the default callbacks (nullptr) and then with this table.
    const txFunctions no_size = {txFileOpen, txIRead, txFileSize, txFileClose, nullptr};
    for (const txFunctions* callbacks : {static_cast<const txFunctions*>(nullptr), &no_size}) {
        txInit(callbacks);
        for (const Format& f : formats) {
            std::string image = path(std::string("c.") + f.ext), map = path(std::string("c_a.") + f.ext);
            std::string good_map = path(std::string("good_a.") + f.ext);
            ASSERT_TRUE(txtest::convert(path("src.ppm") + " " + f.prefix + image)) << f.ext;
            ASSERT_TRUE(txtest::convert(path("alpha.pgm") + " " + f.prefix + good_map)) << f.ext;
            // The expected alpha comes from the oracle, which reads the good map's grey samples.
            // The good map's bytes are kept so they can be rewritten in full or cut in half.
            std::string good = vxtest::read_file(good_map), alpha = oracle(good_map, "gray", dir);
            for (Companion c : {kMissing, kFolder, kEmpty, kCut, kGood}) {
                std::string what = std::string(f.ext) + " " + companion_names[c] + (callbacks ? " no size" : "");
                // The companion is removed before each state, which also removes a folder left by
                // kFolder. Without this, one state's map would leak into the next.
                std::system(("rm -rf " + map).c_str());
                if (c == kFolder) mkdir(map.c_str(), 0755);
                // put takes a name relative to the fixture folder, while map already holds the
                // full path. Both refer to the same file.
                if (c == kEmpty) put(std::string("c_a.") + f.ext, "");
                if (c == kCut) put(std::string("c_a.") + f.ext, good.substr(0, good.size() / 2));
                if (c == kGood) put(std::string("c_a.") + f.ext, good);
                // Empty and cut companions are first loaded on their own to learn their error
                // code. An empty file has no magic, so it gives ERR_TX_NO_FILTER. A cut one gives
                // the format's cut_error, and PNG, whose cut_error is 0, is only required to give
                // some non-zero code.
                int32_t alone = 0;  // the code the companion fails with when loaded by itself
                if (c == kEmpty || c == kCut) {
                    EXPECT_EQ(txLoad(map.c_str()), nullptr) << what;
                    alone = SYS_GetError();
                    EXPECT_NE(alone, 0) << what;
                    EXPECT_EQ(alone, c == kEmpty ? ERR_TX_NO_FILTER : f.cut_error ? f.cut_error : alone) << what;
                }
                Owned b(txLoad(image.c_str()));
                // The image load must leave exactly the companion's own code. That is 0 for
                // missing, folder and good, so a map that is absent or is a directory never counts
                // as an error.
                EXPECT_EQ(SYS_GetError(), alone) << what;
                // The image is refused exactly when its companion was refused.
                ASSERT_EQ(static_cast<bool>(b), alone == 0) << what;
                if (!b) continue;
                EXPECT_EQ(b->bits, c == kGood ? 32 : 24) << what;
                if (c != kGood) continue;
                EXPECT_EQ(b->subtype, 2) << what;
                std::string got;
                // 6 x 4 gives 24 pixels, and alpha is the fourth byte of each.
                for (int i = 0; i < 24; ++i) got += static_cast<char>(b->data[0][4 * i + 3]);
                // JPEG is lossy, so its alpha may differ by up to 6. Every other format must match
                // exactly.
                EXPECT_LE(max_difference(got, alpha), f.tolerance) << what;
            }
            std::system(("rm -rf " + map).c_str());
        }
    }
    // Restores the default callbacks so later tests in this process do not run with the no_size
    // table.
    txInit(nullptr);
}

// The companion name takes the extension of the last path component only.
TEST_F(LoaderTest, CompanionNames) {
    // A folder with a dot in its name shows that only the last path component's dot counts.
    // "d.x/tex" has no extension and becomes "d.x/tex_a", and "t.y.tga" splits at its last dot
    // into "t.y_a.tga".
    mkdir(path("d.x").c_str(), 0755);
    struct Case {
        const char *image, *map;
    } cases[] = {{"tex", "tex_a"}, {"d.x/tex", "d.x/tex_a"}, {"d.x/t.y.tga", "d.x/t.y_a.tga"}};
    for (auto& c : cases) {
        put(c.image, tga(1, 1, 24, "abc"));
        put(c.map, tga(1, 1, 8, "\x42"));
        Owned b(txLoad(path(c.image).c_str()));
        ASSERT_TRUE(b) << c.image;
        EXPECT_EQ(b->bits, 32) << c.image;
        EXPECT_EQ(b->data[0][3], 0x42) << c.image;
    }
}

// 8-bit images are widened first: grey by repetition, paletted through the palette. A map smaller
// than the image is not read past its end.
TEST_F(LoaderTest, CompanionOnEightBitImagesAndShortMaps) {
    // A 2 x 2 grey image with a 1 x 1 map. The grey samples 01 to 04 are repeated into three bytes
    // each. Only the first pixel takes the map's 0x99, and the three pixels the map does not cover
    // get 0xff.
    put("g.tga", tga(2, 2, 8, "\x01\x02\x03\x04"));
    put("g_a.tga", tga(1, 1, 8, "\x99"));
    Owned g(txLoad(path("g.tga").c_str()));
    ASSERT_TRUE(g);
    EXPECT_EQ(level0(g.b), std::string("\x01\x01\x01\x99\x02\x02\x02\xff\x03\x03\x03\xff\x04\x04\x04\xff", 16));

    // A 2x1 paletted BMP: palette entries 0 (B,G,R 10,20,30) and 1 (40,50,60), pixels 1, 0.
    std::string bmp(54, '\0');
    // Writes a little-endian 32-bit field at a byte offset, using the host's byte order.
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B', bmp[1] = 'M';
    // Standard BMP header fields: the pixel data offset 54 + 8 (after two 4-byte palette entries),
    // the info header size 40, width 2, height 1, 1 plane, 8 bits per pixel and 2 colours used.
    // The single row of two indices is padded to 4 bytes.
    u32(10, 54 + 8), u32(14, 40), u32(18, 2), u32(22, 1), bmp[26] = 1, bmp[28] = 8, u32(46, 2);
    bmp += std::string("\x0a\x14\x1e\x00\x28\x32\x3c\x00", 8) + std::string("\x01\x00\x00\x00", 4);
    put("p.bmp", bmp);
    put("p_a.bmp", bmp);  // its indices 1, 0 become the alpha bytes
    Owned p(txLoad(path("p.bmp").c_str()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bits, 32);
    EXPECT_EQ(p->palette, nullptr);
    // Pixel 0 has index 1 and becomes palette bytes 28 32 3c with alpha 01. Pixel 1 has index 0
    // and becomes 0a 14 1e with alpha 00. The map's raw indices, not its palette colours, give the
    // alpha, and the palette is freed once the image is widened.
    EXPECT_EQ(level0(p.b), std::string("\x28\x32\x3c\x01\x0a\x14\x1e\x00", 8));
}

// Images of every depth take an alpha companion: they become 32-bit colour with 8-bit samples
// (16-bit ones to the nearest value, paletted ones through their palette, grey repeated) and the
// map's first sample as alpha, a 16-bit grey map's to the nearest 8-bit value.
TEST_F(LoaderTest, CompanionOnEveryDepth) {
    REQUIRE_CONVERT();
    // With order 1 the loaded bytes come out R, G, B, matching the oracle's "rgba" dump. Type 1 is
    // checked at the end.
    txOptions(TX_ORDER, 1);
    std::string rgb, grey;
    for (int i = 0; i < 13 * 7; ++i) {
        // The modulo 16 keeps the image to at most 16 colours, so the 4-bit and 8-bit paletted
        // PNGs can hold every pixel exactly.
        int c = (i % 13 * 3 + i / 13 * 5) % 16;
        rgb += {static_cast<char>(c * 37 + 20), static_cast<char>(255 - c * 11), static_cast<char>(c * 70 + 5)};
        // Grey map sample i is i * 11 mod 256. For example, sample 24 is 264 - 256 = 8.
        grey += static_cast<char>(i * 11 % 256);
    }
    put("c16.ppm", ppm(13, 7, rgb));
    put("map.pgm", pgm(13, 7, grey));
    struct Case {
        const char *file, *make, *map_make;
        bool wide;
    } cases[] = {
        {"g16.png", "c16.ppm -colorspace gray -define png:color-type=0 -depth 16 PNG:g16.png", "", true},
        {"ga8.png",
         "c16.ppm -alpha set -channel A -fx i/w +channel -colorspace gray -define png:color-type=4 -depth 8 "
         "PNG:ga8.png",
         "", false},
        {"ga16.png",
         "c16.ppm -alpha set -channel A -fx i/w +channel -colorspace gray -define png:color-type=4 -depth 16 "
         "PNG:ga16.png",
         "", true},
        {"p4.png", "c16.ppm -define png:bit-depth=4 PNG8:p4.png", "", false},
        {"p8t.png", "c16.ppm -transparent '#14ff05' PNG8:p8t.png", "", false},
        {"c48.png", "c16.ppm -evaluate multiply 0.97 -depth 16 PNG48:c48.png", "", true},
        {"c64.png", "c16.ppm -alpha set -channel A -fx j/h +channel -depth 16 PNG64:c64.png", "", true},
        {"c24.png", "c16.ppm PNG24:c24.png",
         "map.pgm -evaluate multiply 0.99 -define png:color-type=0 -depth 16 PNG:c24_a.png", false},
    };
    for (const Case& c : cases) {
        // ImageMagick run in the test's folder.
        auto make = [&](const std::string& args) {
            // Runs the conversion inside the test folder, so output names like "PNG:g16.png" land
            // beside c16.ppm.
            return std::system(("cd " + dir + " && " + convert_tool() + " " + args + " 2>/dev/null").c_str()) == 0;
        };
        std::string file = path(c.file);
        ASSERT_TRUE(make(c.make)) << c.file;
        std::string want = oracle(file, "rgba", dir);
        // For 16-bit files the expected 8-bit samples are recomputed from the 16-bit dump,
        // rounding to the nearest value with (v * 255 + 32767) / 65535. For example, 257 gives 1
        // and 65535 gives 255.
        if (c.wide) {
            ASSERT_TRUE(convert(file + " -depth 16 -endian MSB rgba:" + path("wide.raw")));
            std::string samples = vxtest::read_file(path("wide.raw"));
            want.clear();
            for (size_t i = 0; i + 1 < samples.size(); i += 2) {
                unsigned v = static_cast<uint8_t>(samples[i]) * 256u + static_cast<uint8_t>(samples[i + 1]);
                want += static_cast<char>((v * 255 + 32767) / 65535);
            }
        }
        std::string alpha = grey;
        // Only the c24 case has a map_make. Its map is a 16-bit grey PNG made from map.pgm, and
        // the expected alpha is rounded from its 16-bit samples the same way. Every other case
        // uses an 8-bit grey TGA map.
        if (*c.map_make) {
            ASSERT_TRUE(make(c.map_make));
            ASSERT_TRUE(convert(path("c24_a.png") + " -depth 16 -endian MSB gray:" + path("map.raw")));
            std::string samples = vxtest::read_file(path("map.raw"));
            alpha.clear();
            for (size_t i = 0; i + 1 < samples.size(); i += 2) {
                unsigned v = static_cast<uint8_t>(samples[i]) * 256u + static_cast<uint8_t>(samples[i + 1]);
                alpha += static_cast<char>((v * 255 + 32767) / 65535);
            }
        } else {
            // The companion keeps the image's extension; its content names its format.
            std::string name = c.file;
            // Inserting "_a" at the first dot gives, for example, "g16_a.png". That file holds TGA
            // bytes, so the loader must detect the companion by content and not by its name.
            put(name.insert(name.find('.'), "_a"), tga(13, 7, 8, grey));
        }
        ASSERT_EQ(want.size(), 13u * 7 * 4) << c.file;
        // The oracle's own alpha is overwritten by the companion's, because the companion replaces
        // any alpha the image had.
        for (size_t i = 0; i < 13 * 7; ++i) want[4 * i + 3] = alpha[i];
        Owned b(txLoad(file.c_str()));
        ASSERT_TRUE(b) << c.file;
        EXPECT_EQ(b->bits, 32) << c.file;
        EXPECT_EQ(b->subtype, 2) << c.file;
        EXPECT_EQ(b->type, 1) << c.file;
        EXPECT_EQ(level0(b.b), want) << c.file;
    }
}

// Order, flip and quality over one 4x4 B,G,R image; the 1x1 image at quality 2 stays 1x1.
TEST_F(LoaderTest, OrderFlipQualityMatrix) {
    std::string px = txtest::pattern(4, 4, 3);
    put("m.tga", tga(4, 4, 24, px));
    put("one.tga", tga(1, 1, 24, "\x01\x02\x03"));
    // Walks all 12 combinations. TX_ORDER, TX_FLIP and TX_QUALITY are global options, so each
    // combination sets all three before loading.
    for (int order = 0; order < 2; ++order)
        for (int flip = 0; flip < 2; ++flip)
            for (int quality = 0; quality < 3; ++quality) {
                txOptions(TX_ORDER, order);
                txOptions(TX_FLIP, flip);
                txOptions(TX_QUALITY, quality);
                std::string want = px;
                // Order 1 swaps the first and third byte of every pixel.
                if (order)
                    for (size_t i = 0; i < want.size(); i += 3) std::swap(want[i], want[i + 2]);
                // Flip swaps rows 0 and 3, then 1 and 2, with 12 bytes per row.
                if (flip)
                    for (int y = 0; y < 2; ++y)
                        for (int k = 0; k < 12; ++k) std::swap(want[y * 12 + k], want[(3 - y) * 12 + k]);
                // Each quality step halves the side: quality 0, 1 and 2 give sides 4, 2 and 1.
                // Every output sample is the truncated mean of a cell x cell block. For example,
                // quality 1 averages 2 x 2 pixels into each of 4 pixels.
                int side = 4 >> quality, cell = 4 / side;
                std::string shrunk;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        for (int k = 0; k < 3; ++k) {
                            int sum = 0;
                            for (int v = 0; v < cell; ++v)
                                for (int u = 0; u < cell; ++u)
                                    sum += static_cast<uint8_t>(want[((y * cell + v) * 4 + x * cell + u) * 3 + k]);
                            shrunk += static_cast<char>(sum / (cell * cell));
                        }
                Owned b(txLoad(path("m.tga").c_str()));
                ASSERT_TRUE(b);
                EXPECT_EQ(level0(b.b), shrunk) << order << flip << quality;
                EXPECT_EQ(b->type, order);
                EXPECT_EQ(b->width, side);
                // The 1 x 1 image cannot be halved, so it stays 1 x 1 at every quality.
                Owned one(txLoad(path("one.tga").c_str()));
                ASSERT_TRUE(one);
                EXPECT_EQ(one->width, 1);
                EXPECT_EQ(one->height, 1);
            }
}

// Counts calls of the error callback. count_callback returns the new count.
int32_t callbacks_heard = 0;
int32_t count_callback(int32_t, const char*) { return ++callbacks_heard; }

// From a mounted directory and from a pack, companion included; a missing image or companion
// never reaches the error callback, since the size is asked before the open.
TEST(LoaderSources, DiskMountedDirectoryAndPack) {
    auto r = vxtest::run_child([] {
        // Every load below goes through this callback, so the count at the end shows whether any
        // of them reached it.
        SYS_SetErrorCallback(count_callback);
        txtest::reset_loader();
        std::string image = tga(2, 1, 24, "abcdef"), map = tga(2, 1, 8, "\x11\x22");
        mkdir("dir", 0755);
        mkdir("dir/t", 0755);
        vxtest::write_file("dir/t/wall.tga", image);
        vxtest::write_file("dir/t/wall_a.tga", map);
        vxtest::write_file("disk.tga", image);
        SYS_PackItem_t items[] = {{"p/wall.tga", image.data(), static_cast<int32_t>(image.size())},
                                  {"p/wall_a.tga", map.data(), static_cast<int32_t>(map.size())}};
        // Mounting "dir" lets "t/wall.tga" resolve to dir/t/wall.tga. If the pack cannot be
        // mounted, its entry is dropped from names and the run ends with 10 so the test skips.
        if (SYS_PackWrite("x.dat", items, 2) != 0 || SYS_FilePackOpen("dir") != 0) return 1;
        bool packs = SYS_FilePackOpen("x.dat") == 0;
        const char* names[] = {"disk.tga", "t/wall.tga", packs ? "p/wall.tga" : nullptr};
        for (const char* name : names) {
            if (!name) continue;
            txBitmap* b = txLoad(name);
            if (!b || b->width != 2) return 2;
            bool with_map = std::strcmp(name, "disk.tga") != 0;
            // The disk file has no companion and stays at 24 bits. Each of the other two takes its
            // map, and byte 7 is the second pixel's alpha, 0x22.
            if (b->bits != (with_map ? 32 : 24) || (with_map && b->data[0][7] != 0x22)) return 3;
            txFree(&b);
        }
        if (txLoad("missing.tga") != nullptr || SYS_GetError() != ERR_NO_FILE) return 4;
        if (callbacks_heard != 0) return 5;
        return packs ? 0 : 10;
    });
    if (r.exit_code == 10) GTEST_SKIP() << "packs cannot be mounted in this build";
    EXPECT_EQ(r.exit_code, 0);
}

// A pack entry is decoded from the entry's own buffer: no whole-file copy ("txIRead") is made
// for it, while a file on disk is read once into one. Both give the same pixels.
TEST(LoaderSources, PackEntryDecodesWhereItLies) {
    auto r = vxtest::run_child([] {
        // std::string copies give writable char* arguments. "-debug-memalloc" logs each allocation
        // with its tag, which the checks below search for as "txIRead".
        std::string args[] = {"prog", "-v", "-debug-memalloc"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
        SYS_CfgAddArgs(3, argv);
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        SYS_MemInit();
        txtest::reset_loader();
        // Descriptor 0 stores rows bottom first. Each of the 48 rows is 64 * 4 = 256 bytes.
        std::string image = tga(64, 48, 32, txtest::pattern(64, 48, 4), 0);
        vxtest::write_file("disk.tga", image);
        SYS_PackItem_t items[] = {{"p/big.tga", image.data(), static_cast<int32_t>(image.size())}};
        if (SYS_PackWrite("x.dat", items, 1) != 0) return 1;
        if (SYS_FilePackOpen("x.dat") != 0) return 10;
        txBitmap* from_pack = txLoad("p/big.tga");
        // Writes a marker into the log between the pack load and the disk load, so the two can be
        // told apart.
        SYS_LogLevel(2, "[t] disk\n");
        txBitmap* from_disk = txLoad("disk.tga");
        if (!from_pack || !from_disk || from_pack->sizes[0] != 64 * 48 * 4) return 2;
        // The loaded first row must equal the file's last row, which starts after the 18-byte
        // header plus 47 rows of 256 bytes.
        if (std::memcmp(from_pack->data[0], from_disk->data[0], 64 * 48 * 4) != 0) return 3;
        // Rows come bottom first in the file.
        if (std::memcmp(from_pack->data[0], image.data() + 18 + 47 * 256, 256) != 0) return 4;
        txFree(&from_pack);
        txFree(&from_disk);
        return 0;
    });
    if (r.exit_code == 10) GTEST_SKIP() << "packs cannot be mounted in this build";
    ASSERT_EQ(r.exit_code, 0);
    std::string log = r.file("debug.log");
    size_t disk = log.find("[t] disk");
    ASSERT_NE(disk, std::string::npos);
    // If the first "txIRead" in the whole log is also the first after the marker, the pack load
    // made no such allocation. When neither is present both finds return npos, so the next check
    // is needed.
    EXPECT_EQ(log.find("txIRead"), log.find("txIRead", disk)) << "the pack entry was copied";
    // Requires that the disk load did allocate with the "txIRead" tag.
    EXPECT_NE(log.find("txIRead", disk), std::string::npos) << "the disk file was not read";
}

// The loader's log lines with "debug-tl", and the quality line that is written without it.
TEST(LoaderLog, VerboseLinesOfALoadAndASave) {
    auto r = vxtest::run_child([] {
        // "-debug-tl" turns on the loader's debug lines.
        char prog[] = "prog", c[] = "-c", tl[] = "-debug-tl";
        char* argv[] = {prog, c, tl};
        SYS_CfgAddArgs(3, argv);
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        txInit(nullptr);
        vxtest::write_file("wall.tga", tga(2, 1, 24, "abcdef"));
        // Setting the quality writes its own log line. That line is the first expected one.
        txOptions(TX_QUALITY, 0);
        std::printf("--\n");
        txBitmap* b = txLoad("wall.tga");
        txSave(TX_FORMAT_BMP, "x.bmp", b);
        txFree(&b);
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    std::string out = vxtest::mask(r.out);
    // Output before the first "[TL]" line is dropped.
    out = out.substr(out.find("[TL]"));
    // The load logs the TGA filter, the size and the image size, then tries wall_a.tga, fails to
    // open it and notes that the alpha map was not found. The BMP save ends with "unknown format",
    // as BMP has no writer (see SaveWithoutWriter).
    EXPECT_EQ(out,
              "[TL][F:L:f()] Set texture quality: 0\n"
              "--\n"
              "[TL][F:L:f()] Load bitmap: wall.tga\n"
              "[TL][F:L:f()] type: Velmorit's TGA filter\n"
              "[TL][F:L:f()] size: 2x1 bits: 24\n"
              "[TL][F:L:f()] imagesize: 6\n"
              "[TL][F:L:f()] Load bitmap: wall_a.tga\n"
              "[TL][F:L:f()]  ! unable to open texture (wall_a.tga).\n"
              "[TL][F:L:f()] alpha map not found.\n"
              "[TL][F:L:f()] ---\n"
              "[TL][F:L:f()]  ! saving with Velmorit's BMP input filter\n"
              "[TL][F:L:f()]  ! unknown format.\n");
}

TEST_F(LoaderTest, MissingFileAndUnknownContent) {
    // A path that does not exist gives ERR_NO_FILE. A file that exists but whose bytes match no
    // filter gives ERR_TX_NO_FILTER.
    EXPECT_EQ(txLoad(path("none.tga").c_str()), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
    put("junk.bin", "not an image at all");
    EXPECT_EQ(txLoad(path("junk.bin").c_str()), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_NO_FILTER);
}

TEST_F(LoaderTest, OptionsTable) {
    struct Case {
        // Every call must return result and leave error. The table's order matters: TX_GET_ORDER
        // returns the 1 set by the case before it.
        int32_t code, value, result, error;
    } cases[] = {
        {TX_ORDER, 1, 0, 0},       {TX_GET_ORDER, 0, 1, 0},    {TX_QUALITY, 2, 0, 0}, {TX_PNG_LEVEL, 3, 0, 0},
        {TX_JPEG_QUALITY, 150, 0, 0}, {10, 1, -1, ERR_INVALID_ARGUMENT}, {13, 1, -1, ERR_INVALID_ARGUMENT},
        {TX_DXT1, 1, 0, 0},        {0x83F1, 1, -1, ERR_INVALID_ARGUMENT},
    };
    for (auto& c : cases) {
        EXPECT_EQ(txOptions(c.code, c.value), c.result) << c.code;
        EXPECT_EQ(SYS_GetError(), c.error) << c.code;
    }
    // Values set through txOptions are stored as given. A JPEG quality of 150 is kept as 150.
    EXPECT_EQ(tx_option(TX_DXT1), 1);
    EXPECT_EQ(tx_option(TX_JPEG_QUALITY), 150);
    EXPECT_EQ(txGetVersion(), 96);
    // txGetError hands the last error over once: the code a call left, then nothing.
    EXPECT_EQ(txOptions(10, 1), -1);
    // txGetError returns the last code and clears it, so a second call gives 0.
    EXPECT_EQ(txGetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(txGetError(), 0);
    EXPECT_EQ(txLoad("no such file.tga"), nullptr);
    EXPECT_EQ(txGetError(), ERR_NO_FILE);
    // After txGetError reports a failed load, SYS_GetError reads 0 too. Both read the same code,
    // and txGetError clears it for both.
    EXPECT_EQ(SYS_GetError(), 0);
}

TEST(LoaderSwitches, DisabledDxtKindKeepsItsFlagAtZero) {
    auto r = vxtest::run_child([] {
        // Command-line switches are added inside the child, so the disabled DXT1 kind and the
        // debug flag do not reach other tests.
        char prog[] = "prog", d1[] = "-disable-dxt1", tl[] = "-debug-tl";
        char* argv[] = {prog, d1, tl};
        SYS_CfgAddArgs(3, argv);
        txInit(nullptr);
        // With DXT1 disabled, setting its flag still returns 0, but the flag stays 0.
        if (txOptions(TX_DXT1, 1) != 0 || tx_option(TX_DXT1) != 0) return 1;
        // Only the disabled kind is held at 0. DXT5 takes its flag as usual.
        if (txOptions(TX_DXT5, 1) != 0 || tx_option(TX_DXT5) != 1) return 2;
        // "-debug-tl" shows up as TX_VERBOSE 1.
        return tx_option(TX_VERBOSE) == 1 ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Bitmaps, CreateDummyTable) {
    // Kind 0 and kind 1 give 24 bits, 2 gives 32 and 3 gives 8, so a 2 x 3 kind-0 bitmap is 2 * 3
    // * 3 = 18 bytes. Kinds outside 0 to 3, a zero or negative side, and a 65536 x 65536 size
    // whose byte count overflows are all refused with ERR_INVALID_ARGUMENT.
    struct Case {
        int32_t kind, w, h, bits, size, error;
    } cases[] = {
        {0, 2, 3, 24, 18, 0},   {1, 1, 1, 24, 3, 0},
        {2, 2, 2, 32, 16, 0},   {3, 16, 16, 8, 256, 0},
        {4, 16, 16, 0, 0, ERR_INVALID_ARGUMENT},    {-1, 1, 1, 0, 0, ERR_INVALID_ARGUMENT},
        {2, 0, 4, 0, 0, ERR_INVALID_ARGUMENT},      {2, 4, -1, 0, 0, ERR_INVALID_ARGUMENT},
        {2, 65536, 65536, 0, 0, ERR_INVALID_ARGUMENT},  // overflows
    };
    for (auto& c : cases) {
        Owned b(txCreateDummy(c.kind, c.w, c.h));
        // A successful create leaves the error code at 0.
        EXPECT_EQ(SYS_GetError(), c.error) << c.kind << " " << c.w << "x" << c.h;
        if (!b) continue;
        EXPECT_EQ(b->bits, c.bits);
        EXPECT_EQ(b->sizes[0], c.size);
        EXPECT_EQ(b->type, c.kind);
        // Both type and subtype take the kind's number, and the single level starts zeroed.
        EXPECT_EQ(b->subtype, c.kind);
        EXPECT_EQ(b->levels, 1);
        EXPECT_EQ(level0(b.b), std::string(c.size, '\0'));
    }
}

TEST(Bitmaps, DupCopiesPaletteAndEveryLevel) {
    txBitmap* src = txCreateDummy(3, 4, 4);
    src->data[0][5] = 7;
    // Adds a hand-made second level and a 1024-byte palette, so the copy has to duplicate more
    // than level 0.
    src->levels = 2;
    src->data[1] = static_cast<uint8_t*>(SYS_MemGet(4, "level 1"));
    src->sizes[1] = 4;
    src->data[1][2] = 9;
    src->palette = static_cast<uint8_t*>(SYS_MemGet(1024, "palette"));
    src->palette[1023] = 3;
    txBitmap* copy = txDup(src);
    ASSERT_NE(copy, nullptr);
    // The copy gets its own buffers, not the source's pointers.
    EXPECT_NE(copy->data[1], src->data[1]);
    EXPECT_NE(copy->palette, src->palette);
    EXPECT_EQ(copy->data[0][5], 7);
    EXPECT_EQ(copy->data[1][2], 9);
    EXPECT_EQ(copy->palette[1023], 3);
    // txFree returns 0 and sets the caller's pointer to null.
    EXPECT_EQ(txFree(&src), 0);
    EXPECT_EQ(src, nullptr);
    // The copy's data survives freeing the source.
    EXPECT_EQ(copy->data[1][2], 9);
    EXPECT_EQ(txFree(&copy), 0);
    EXPECT_EQ(txDup(nullptr), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_NULL_BITMAP);
    // Freeing through a pointer that txFree already set to null fails with ERR_INVALID_ARGUMENT. A
    // null pointer-to-pointer fails too.
    EXPECT_EQ(txFree(&copy), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(txFree(nullptr), -1);
}

TEST(Bitmaps, AccessorsOutsideTheLevels) {
    Owned b(txCreateDummy(0, 2, 2));
    EXPECT_EQ(txGetLevelData(b.b, 0), b->data[0]);
    // A 2 x 2 bitmap at 24 bits is 2 * 2 * 3 = 12 bytes.
    EXPECT_EQ(txGetLevelSize(b.b, 0), 12);
    // Negative indexes and indexes past the level count give a null pointer and size 0.
    for (int32_t i : {-1, 13, 1000}) {
        EXPECT_EQ(txGetLevelData(b.b, i), nullptr);
        EXPECT_EQ(txGetLevelSize(b.b, i), 0);
    }
    EXPECT_EQ(txGetBits(b.b), 24);
    EXPECT_EQ(txGetBits(nullptr), 0);
    EXPECT_EQ(txSwapRB(nullptr), -1);
    Owned g(txCreateDummy(3, 2, 2));
    // An 8-bit grey bitmap has no red and blue to swap, so the swap fails with ERR_TX_NO_FILTER.
    EXPECT_EQ(txSwapRB(g.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_NO_FILTER);
}

TEST_F(LoaderTest, SaveWithoutWriter) {
    Owned b(txCreateDummy(0, 2, 2));
    // BMP and DICOM have no writer, and 42 names no filter. Each fails with ERR_TX_NO_FILTER.
    for (int32_t id : {int32_t{TX_FORMAT_BMP}, int32_t{TX_FORMAT_DICOM}, int32_t{42}}) {
        EXPECT_EQ(txSave(id, path("x").c_str(), b.b), -1);
        EXPECT_EQ(SYS_GetError(), ERR_TX_NO_FILTER);
    }
    // TGA has a writer, so the same bitmap saves.
    EXPECT_EQ(txSave(TX_FORMAT_TGA, path("x.tga").c_str(), b.b), 0);
}

}  // namespace
