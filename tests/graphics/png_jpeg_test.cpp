/*
 * Tests the PNG and JPEG readers and writers against files made by ImageMagick's convert, with the
 * oracle's decode of each file as the expected pixels. Fixtures are written into the test's folder
 * through path() and put(), then loaded with txLoad or handed straight to pngRead and jpegRead.
 * Damaged copies are built in memory to check the error codes the readers leave in SYS_GetError.
 * txOptions settings such as TX_ORDER and TX_JPEG_QUALITY persist across later calls, so each test
 * sets the ones it relies on before loading or saving.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_jpeg.h"
#include "framework/graphics/_png.h"
#include "tests/graphics/tx_support.h"
#include "tests/graphics/tx_writer_checks.h"

using namespace txtest;

namespace {

using PngJpegTest = txtest::Loader;

TEST_F(PngJpegTest, FixturesReadWithTheirBitsAndImageMagicksPixels) {
    REQUIRE_CONVERT();
    // 13 x 7 is not a whole number of 8 x 8 blocks, so the JPEG cases include partial edge blocks.
    put("src.ppm", txtest::ppm(13, 7, txtest::pattern(13, 7, 3)));
    std::string colours;
    // The first byte, i * 2, reaches at most 198, so all 100 colours differ and fit an 8-bit
    // palette.
    for (int i = 0; i < 100; ++i)
        colours +=
            std::string{static_cast<char>(i * 2), static_cast<char>(200 - i), static_cast<char>(i * 7)};
    put("pal.ppm", txtest::ppm(10, 10, colours));
    struct Case {
        // map names the channel layout the oracle is asked for; tolerance is the largest
        // per-sample difference allowed.
        const char *source, *options, *file, *map;
        // Lossless PNG must match exactly, while JPEG may differ by 2 per sample from
        // ImageMagick's decode.
        int32_t bits, subtype, format, tolerance;
    } cases[] = {
        {"src.ppm", "PNG24:", "a.png", "rgb", 24, 0, TX_FORMAT_PNG, 0},
        {"src.ppm", "-alpha set -channel A -fx 0.5 +channel PNG32:", "b.png", "rgba", 32, 2, TX_FORMAT_PNG,
         0},
        {"src.ppm", "-colorspace gray -define png:color-type=0 -depth 8 PNG:", "c.png", "gray", 8, 3,
         TX_FORMAT_PNG, 0},
        {"src.ppm", "-interlace PNG PNG24:", "d.png", "rgb", 24, 0, TX_FORMAT_PNG, 0},
        {"src.ppm", "-quality 92 JPG:", "e.jpg", "rgb", 24, 0, TX_FORMAT_JPEG, 2},
        {"src.ppm", "-colorspace gray -quality 92 JPG:", "f.jpg", "gray", 8, 3, TX_FORMAT_JPEG, 2},
        {"src.ppm", "-interlace JPEG -quality 80 JPG:", "g.jpg", "rgb", 24, 0, TX_FORMAT_JPEG, 2},
    };
    // Every load in the loop runs with TX_ORDER 1, the order the rgb and rgba oracle layouts are
    // compared against.
    txOptions(TX_ORDER, 1);
    for (auto& c : cases) {
        ASSERT_TRUE(txtest::convert(path(c.source) + " " + c.options + path(c.file))) << c.file;
        Owned b(txLoad(path(c.file).c_str()));
        ASSERT_TRUE(b) << c.file << " error " << SYS_GetError();
        EXPECT_EQ(b->format, c.format) << c.file;
        EXPECT_EQ(b->bits, c.bits) << c.file;
        EXPECT_EQ(b->subtype, c.subtype) << c.file;
        EXPECT_LE(max_difference(level0(b.b), oracle(path(c.file), c.map, dir)), c.tolerance) << c.file;
    }
    // A paletted PNG keeps its indices and an R, G, B, 0 palette; a 16-bit one passes through.
    ASSERT_TRUE(txtest::convert(path("pal.ppm") + " PNG8:" + path("p.png")));
    Owned p(txLoad(path("p.png").c_str()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bits, 8);
    EXPECT_EQ(p->subtype, 4);
    std::string expanded;
    // Each index selects a 4-byte palette entry, of which the first three bytes (R, G, B) are
    // kept. For 10 x 10 at 8 bits, sizes[0] is 100 indices.
    for (int i = 0; i < p->sizes[0]; ++i)
        expanded += std::string(reinterpret_cast<char*>(p->palette + 4 * p->data[0][i]), 3);
    EXPECT_EQ(expanded, oracle(path("p.png"), "rgb", dir));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -depth 16 PNG48:" + path("w.png")));
    Owned w(txLoad(path("w.png").c_str()));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->bits, 48);
    EXPECT_EQ(w->subtype, -1);
    // 13 x 7 pixels of three 16-bit samples gives 91 x 6 = 546 bytes, passed through unchanged.
    EXPECT_EQ(w->sizes[0], 13 * 7 * 6);
}

// Corrupt and truncated files fail in the process with a code.
TEST_F(PngJpegTest, CorruptAndTruncatedFilesGiveCodes) {
    REQUIRE_CONVERT();
    put("src.ppm", txtest::ppm(64, 48, txtest::pattern(64, 48, 3)));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " PNG24:" + path("a.png")));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -quality 90 JPG:" + path("a.jpg")));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -colorspace CMYK -quality 90 JPG:" + path("cmyk.jpg")));
    std::string png = vxtest::read_file(path("a.png")), jpg = vxtest::read_file(path("a.jpg"));
    std::string cmyk = vxtest::read_file(path("cmyk.jpg"));
    std::string bad_crc = png;
    // 8 signature bytes, 4 length bytes, 4 type bytes and 13 IHDR data bytes put the checksum's
    // first byte at offset 29.
    bad_crc[29] ^= 0x55;  // the IHDR checksum
    std::string png_huge = png;
    // Offset 16 is the IHDR width field (8 + 4 + 4). 00 00 ff ff sets it to 65535.
    png_huge.replace(16, 4, std::string("\x00\x00\xff\xff", 4));  // IHDR width 65535 over a few bytes
    // A progressive JPEG whose frame claims 16384 x 15259: its coefficients (4:2:0, about 750 MB)
    // and its pixels (as many) would take about 1.5 GB, which a few bytes cannot code: refused as
    // short before anything of that size is allocated.
    ASSERT_TRUE(txtest::convert(path("src.ppm") +
                                " -interlace JPEG -sampling-factor 2x2 -quality 90 JPG:" + path("p.jpg")));
    std::string progressive = vxtest::read_file(path("p.jpg"));
    size_t frame = progressive.find("\xff\xc2");
    ASSERT_NE(frame, std::string::npos);
    // After the marker (2 bytes), the length (2) and the precision (1), height and width sit at +5
    // and +7. 3b9b and 4000 give 15259 and 16384.
    progressive.replace(frame + 5, 4, std::string("\x3b\x9b\x40\x00", 4));
    // Image data cut short and closed by a well-formed IEND: the chunks are whole, the rows are not.
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -interlace PNG PNG24:" + path("i.png")));
    std::string interlaced = vxtest::read_file(path("i.png"));
    // Builds a PNG chunk as length, type, data and a CRC-32 taken over the type and the data.
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string typed = type + data;
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
        auto be32 = [](uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        };
        return be32(static_cast<uint32_t>(data.size())) + typed + be32(crc);
    };
    // fewer_rows: the image data as one complete deflate stream of only the first half of the rows.
    auto cut_idat = [&](const std::string& file, bool fewer_rows) {
        // The length field sits 4 bytes before the type. Only the first IDAT chunk's data is
        // taken.
        size_t at = file.find("IDAT") - 4;
        uint32_t length = (static_cast<uint8_t>(file[at]) << 24) |
                          (static_cast<uint8_t>(file[at + 1]) << 16) |
                          (static_cast<uint8_t>(file[at + 2]) << 8) | static_cast<uint8_t>(file[at + 3]);
        std::string data = file.substr(at + 8, length);
        if (fewer_rows) {
            // 64 x 48 RGB rows with one filter byte each are 48 x 193 = 9264 bytes, well inside 1
            // MiB. If the first chunk's data is not a whole zlib stream, uncompress fails and the
            // case gets an empty file.
            std::string rows(1 << 20, '\0');
            uLongf got = rows.size();
            if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &got,
                           reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK)
                return std::string();
            // For the plain file, got / 2 = 4632 bytes, exactly 24 of the 48 filtered rows,
            // recompressed as one complete stream.
            std::string packed(compressBound(got / 2), '\0');
            uLongf made = packed.size();
            compress(reinterpret_cast<Bytef*>(packed.data()), &made,
                     reinterpret_cast<const Bytef*>(rows.data()), got / 2);
            data = packed.substr(0, made);
        } else {
            // Halving the raw bytes stops the deflate stream part way through.
            data.resize(data.size() / 2);
        }
        // Everything after the first IDAT is dropped and replaced by the rebuilt IDAT and an IEND,
        // both with correct checksums.
        return file.substr(0, at) + chunk("IDAT", data) + chunk("IEND", "");
    };
    std::string jpg_garbage = jpg;
    // 64 bytes from the middle are overwritten. Such a file may still decode, so its case expects
    // any non-zero code.
    for (size_t i = jpg.size() / 2; i < jpg.size() / 2 + 64; ++i) jpg_garbage[i] = static_cast<char>(i * 13);
    struct Case {
        const char* what;
        std::string bytes;
        txBitmap* (*read)(const uint8_t*, int32_t);
        int32_t error;  // 0: any non-zero code
    } cases[] = {
        {"png 8 bytes", png.substr(0, 8), pngRead, ERR_TX_SHORT_DATA},
        {"png cut in IHDR", png.substr(0, 20), pngRead, ERR_TX_SHORT_DATA},
        {"png cut in IDAT", png.substr(0, png.size() / 2), pngRead, ERR_TX_SHORT_DATA},
        {"png without IEND", png.substr(0, png.size() - 12), pngRead, ERR_TX_SHORT_DATA},
        {"png IDAT cut, then IEND", cut_idat(png, false), pngRead, ERR_TX_SHORT_DATA},
        {"png half the rows, then IEND", cut_idat(png, true), pngRead, ERR_TX_SHORT_DATA},
        {"interlaced png IDAT cut, then IEND", cut_idat(interlaced, false), pngRead, ERR_TX_SHORT_DATA},
        {"interlaced png half the rows, then IEND", cut_idat(interlaced, true), pngRead, ERR_TX_SHORT_DATA},
        {"png bad crc", bad_crc, pngRead, ERR_NO_MEMORY},
        {"png lying width", png_huge, pngRead, 0},
        {"jpeg cut", jpg.substr(0, jpg.size() / 2), jpegRead, ERR_TX_SHORT_DATA},
        {"jpeg header only", jpg.substr(0, 20), jpegRead, ERR_TX_SHORT_DATA},
        {"jpeg garbage", jpg_garbage, jpegRead, 0},
        {"jpeg cmyk", cmyk, jpegRead, ERR_TX_BPP},
        {"jpeg progressive, lying size", progressive, jpegRead, ERR_TX_SHORT_DATA},
        {"jpeg empty", "", jpegRead, ERR_TX_SHORT_DATA},
    };
    for (auto& c : cases) {
        txBitmap* b =
            c.read(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int32_t>(c.bytes.size()));
        int32_t code = SYS_GetError();
        if (c.error == 0 && b) {  // damaged data may still decode to something; it must be whole
            EXPECT_EQ(b->sizes[0], b->width * b->height * b->bits / 8) << c.what;
            txFree(&b);
            continue;
        }
        EXPECT_EQ(b, nullptr) << c.what;
        // A case given 0 only requires that some error code was set.
        if (c.error)
            EXPECT_EQ(code, c.error) << c.what;
        else
            EXPECT_NE(code, 0) << c.what;
    }
    // A JPEG file that the loader hands over whole is decoded once: the truncated copy fails
    // through the loader too.
    put("cut.jpg", jpg.substr(0, jpg.size() - 100));
    // Dropping the last 100 bytes cuts into the entropy-coded data.
    EXPECT_EQ(txLoad(path("cut.jpg").c_str()), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_SHORT_DATA);
}

TEST_F(PngJpegTest, JpegCheckWantsJfif) {
    // jpegCheck takes no length, so each header is padded with 140 zero bytes. The Exif file opens
    // with APP1 and the JFIF file with APP0.
    std::string exif = std::string("\xff\xd8\xff\xe1\0\0Exif\0\0", 12) + std::string(140, '\0');
    std::string jfif = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(140, '\0');
    EXPECT_EQ(jpegCheck(reinterpret_cast<const uint8_t*>(exif.data())), ERR_TX_NO_FILTER);
    EXPECT_EQ(jpegCheck(reinterpret_cast<const uint8_t*>(jfif.data())), 0);
    // No filter claims a file jpegCheck refuses.
    EXPECT_EQ(txFindFilter(reinterpret_cast<const uint8_t*>(exif.data())), nullptr);
}

// Writers take the order the bitmap records, leave its pixels alone, and the JPEG writer gives a
// grey "_a" companion of the alpha bytes.
TEST_F(PngJpegTest, WritersKeepColoursAndPixels) {
    REQUIRE_CONVERT();
    // Smooth, so that JPEG keeps it close; red and blue run opposite ways, so a swap shows.
    std::string smooth;
    // Red rises with x (up to 240) while blue falls from 255, so a red/blue swap moves samples by
    // up to 255.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            smooth += std::string{static_cast<char>(x * 16), static_cast<char>(y * 32),
                                  static_cast<char>(255 - x * 16)};
    put("src.ppm", txtest::ppm(16, 8, smooth));
    std::string truth = oracle(path("src.ppm"), "rgb", dir);
    // 150 is above the quality range; the check after the loop shows it is stored as 100.
    txOptions(TX_JPEG_QUALITY, 150);
    for (int order = 0; order < 2; ++order) {
        // Both orders must save the same colours, so the writers follow the order recorded in the
        // bitmap rather than any fixed one.
        txOptions(TX_ORDER, order);
        Owned b(txLoad(path("src.ppm").c_str()));
        ASSERT_TRUE(b);
        std::string before = level0(b.b);
        std::string png = path("o" + std::to_string(order) + ".png"),
                    jpg = path("o" + std::to_string(order) + ".jpg");
        ASSERT_EQ(txSave(TX_FORMAT_PNG, png.c_str(), b.b), 0);
        ASSERT_EQ(txSave(TX_FORMAT_JPEG, jpg.c_str(), b.b), 0);
        // Saving must not convert the bitmap's bytes in place.
        EXPECT_EQ(level0(b.b), before);
        EXPECT_EQ(oracle(png, "rgb", dir), truth) << order;
        EXPECT_LE(max_difference(oracle(jpg, "rgb", dir), truth), 32) << order;  // a swap gives 255
    }
    EXPECT_EQ(tx_option(TX_JPEG_QUALITY), 100);

    Owned rgba(txCreateDummy(2, 8, 4));
    rgba->type = 1;
    // 32 pixels of 200, 100, 50: the first 16 are transparent and the last 16 opaque.
    for (int i = 0; i < 32; ++i) {
        rgba->data[0][4 * i] = 200, rgba->data[0][4 * i + 1] = 100, rgba->data[0][4 * i + 2] = 50;
        rgba->data[0][4 * i + 3] = static_cast<uint8_t>(i < 16 ? 0 : 255);
    }
    std::string before = level0(rgba.b);
    // The folder name holds a dot, so the companion has to be named from the file's own extension,
    // giving d.x/pic_a.jpg.
    mkdir(path("d.x").c_str(), 0755);
    ASSERT_EQ(txSave(TX_FORMAT_JPEG, path("d.x/pic.jpg").c_str(), rgba.b), 0);
    EXPECT_EQ(level0(rgba.b), before);
    std::string alpha = oracle(path("d.x/pic_a.jpg"), "gray", dir);
    ASSERT_EQ(alpha.size(), 32u);
    // The alpha companion decodes as 16 zeros then 16 bytes of 255, within 8 per sample.
    EXPECT_LE(max_difference(alpha, std::string(16, '\0') + std::string(16, '\xff')), 8);
    // The first decoded pixel is compared with 200, 100, 50, within 4 per sample.
    EXPECT_LE(max_difference(oracle(path("d.x/pic.jpg"), "rgb", dir).substr(0, 3), "\xc8\x64\x32"), 4);
    ASSERT_EQ(txSave(TX_FORMAT_PNG, path("pic.png").c_str(), rgba.b), 0);
    // PNG keeps all four channels exactly.
    EXPECT_EQ(oracle(path("pic.png"), "rgba", dir), before);
}

TEST_F(PngJpegTest, WriterFailures) {
    Owned b(txCreateDummy(0, 8, 8));
    for (int32_t format : {int32_t{TX_FORMAT_PNG}, int32_t{TX_FORMAT_JPEG}}) {
        EXPECT_EQ(txtest::writer_refusals(format, b.b, ERR_WRITE_OPEN, ERR_WRITE_OPEN), 0) << format;
        // The folder none does not exist, so the open fails and the save returns -1.
        EXPECT_EQ(txSave(format, path("none/x").c_str(), b.b), -1) << format;
        EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN) << format;
    }
    // Both writers refuse type 5 with ERR_TX_TYPE.
    b->type = 5;
    EXPECT_EQ(txSave(TX_FORMAT_PNG, path("x.png").c_str(), b.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_TYPE);
    EXPECT_EQ(txSave(TX_FORMAT_JPEG, path("x.jpg").c_str(), b.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_TYPE);
    struct stat st {};
    // A refused save leaves no file behind.
    EXPECT_NE(stat(path("x.png").c_str(), &st), 0);
}

}  // namespace
