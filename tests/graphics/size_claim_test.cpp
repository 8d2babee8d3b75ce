// Small files whose headers claim huge images, one or more per reader whose header names a size:
// each is refused with its code before the image is allocated, so the reading process's peak
// resident size hardly moves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/_bmp.h"
#include "framework/graphics/_dds.h"
#include "framework/graphics/_ddz.h"
#include "framework/graphics/_dicom.h"
#include "framework/graphics/_jpeg.h"
#include "framework/graphics/_png.h"
#include "framework/graphics/_pnm.h"
#include "framework/graphics/_tga.h"
#include "framework/graphics/converters.h"
#include "tests/graphics/libjpeg_file.h"
#include "tests/graphics/tx_support.h"

using namespace txtest;

namespace {

using SizeClaim = txtest::Loader;

// The process's peak resident size in kB.
int64_t peak_kb() {
    std::string status = vxtest::read_file("/proc/self/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6);
}

std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v); }

// The frame's height and width replaced (SOF0, SOF2 or SOF9 as found).
std::string jpeg_claiming(std::string jpg, uint32_t w, uint32_t h) {
    for (const char* sof : {"\xFF\xC0", "\xFF\xC2", "\xFF\xC9"}) {
        size_t frame = jpg.find(sof);
        if (frame != std::string::npos) return jpg.replace(frame + 5, 4, be16(h) + be16(w));
    }
    return "<no frame>";
}

// The IHDR's width and height replaced, its checksum made good again.
std::string png_claiming(std::string png, uint32_t w, uint32_t h) {
    png.replace(16, 8, be32(w) + be32(h));
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    return png.replace(29, 4, be32(crc));
}

// An explicit-VR DICOM file: samples, rows, columns, then pixel data of the given length
// followed by `held` bytes.
std::string dicom(uint32_t rows, uint32_t columns, uint32_t length, size_t held, uint32_t samples = 1) {
    auto element = [](uint32_t group, uint32_t number, const char* vr, const std::string& value) {
        return le16(group) + le16(number) + vr + le16(static_cast<uint32_t>(value.size())) + value;
    };
    return std::string(128, '\0') + "DICM" + element(0x0028, 0x0002, "US", le16(samples)) +
           element(0x0028, 0x0010, "US", le16(rows)) + element(0x0028, 0x0011, "US", le16(columns)) +
           le16(0x7FE0) + le16(0x0010) + "OB" + std::string(2, '\0') + le32(length) +
           std::string(held, '\x55');
}

std::string dds_header(uint32_t w, uint32_t h, const char* fourcc) {
    std::string s = "DDS " + le32(124) + le32(0x1007) + le32(h) + le32(w) + le32(0) + le32(0) + le32(1);
    s.resize(76, '\0');
    s += le32(32) + le32(4) + std::string(fourcc, 4);
    s.resize(128, '\0');
    return s;
}

std::string vtz(int w, int h, const std::string& level) {
    return "VTZ " + le16(w) + le16(h) + "DXT5" + le16(1) + le32(static_cast<uint32_t>(level.size())) + level;
}

TEST_F(SizeClaim, HugeClaimsOfSmallFilesAreRefusedBeforeTheyAreAllocated) {
    REQUIRE_CONVERT();
    put("grey.pgm", txtest::pgm(16, 16, std::string(256, '\x80')));
    put("src.ppm", txtest::ppm(16, 16, txtest::pattern(16, 16, 3)));
    ASSERT_TRUE(txtest::convert(path("grey.pgm") + " -quality 90 JPG:" + path("g.jpg")));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -sampling-factor 2x2 -quality 90 JPG:" + path("c.jpg")));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -interlace JPEG -quality 90 JPG:" + path("p.jpg")));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " PNG24:" + path("a.png")));
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -interlace PNG PNG24:" + path("i.png")));
    std::string grey = vxtest::read_file(path("g.jpg"));
    // A compressed block of 4096 zero bytes: whole, but far from the level it claims to be.
    void* packed = nullptr;
    int32_t packed_size = 0;
    std::string zeros(4096, '\0');
    ASSERT_EQ(SYS_ZCompress(zeros.data(), 4096, &packed, &packed_size), 0);
    std::string block(static_cast<char*>(packed), packed_size);
    SYS_MEM_FREE(packed);
    struct Case {
        const char* what;
        std::string bytes;
        txBitmap* (*read)(const uint8_t*, int32_t);
        int32_t error;
    } cases[] = {
        {"jpeg grey baseline 65500 x 32767", jpeg_claiming(grey, 65500, 32767), jpegRead, ERR_TX_SHORT_DATA},
        {"jpeg 4:2:0 baseline 16384 x 16384", jpeg_claiming(vxtest::read_file(path("c.jpg")), 16384, 16384),
         jpegRead, ERR_TX_SHORT_DATA},
        {"jpeg progressive 16384 x 16384", jpeg_claiming(vxtest::read_file(path("p.jpg")), 16384, 16384),
         jpegRead, ERR_TX_SHORT_DATA},
        {"jpeg arithmetic 65500 x 32767",
         jpeg_claiming(txtest::libjpeg_file(txtest::pattern(16, 16, 1), 16, 16, 1, 0, true), 65500, 32767),
         jpegRead, ERR_TX_TYPE},
        {"png 30000 x 20000", png_claiming(vxtest::read_file(path("a.png")), 30000, 20000), pngRead,
         ERR_TX_SHORT_DATA},
        {"png interlaced 30000 x 20000", png_claiming(vxtest::read_file(path("i.png")), 30000, 20000),
         pngRead, ERR_TX_SHORT_DATA},
        {"pnm grey 65500 x 32767", "P5\n65500 32767\n255\n" + std::string(300, 'x'), pnmRead,
         ERR_TX_SHORT_DATA},
        {"pnm colour 30000 x 20000", "P6\n30000 20000\n255\n" + std::string(300, 'x'), pnmRead,
         ERR_TX_SHORT_DATA},
        {"dicom 65535 x 65535, short pixel data", dicom(65535, 65535, 300, 300), dicomRead,
         ERR_TX_SHORT_DATA},
        {"dicom 65535 x 65535, pixel length past the end", dicom(65535, 65535, 0xFFFFFFF0u, 300), dicomRead,
         ERR_TX_SHORT_DATA},
        {"dds 65536 x 32768", dds_header(65536, 32768, "DXT5") + std::string(300, '\0'), ddsRead,
         ERR_TX_SHORT_DATA},
        {"vtz 32767 x 32767, raw level",
         vtz(32767, 32767, std::string(300, '\0')).replace(14, 4, le32(-300u)), ddzRead, ERR_TX_SHORT_DATA},
        {"vtz 32767 x 32767, packed level", vtz(32767, 32767, block), ddzRead, ERR_TX_SHORT_DATA},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.bytes.size(), 4096u) << c.what;
        auto r = vxtest::run_child(
            [&] {
                int64_t before = peak_kb();
                txBitmap* b = c.read(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                     static_cast<int32_t>(c.bytes.size()));
                int32_t code = SYS_GetError();
                std::printf("code %d grown %lld kB\n", code, static_cast<long long>(peak_kb() - before));
                if (b) txFree(&b);
                return b ? 1 : 0;
            },
            120);
        EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.out;
        int code = -1;
        long long grown = -1;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "code %d grown %lld kB", &code, &grown), 2)
            << c.what << ": " << r.out;
        EXPECT_EQ(code, c.error) << c.what;
        EXPECT_LT(grown, 32 * 1024) << c.what;
    }
}

constexpr uint32_t kI32Max = 0x7FFFFFFF, kI32Min = 0x80000000u, kU32Max = 0xFFFFFFFF;

// A BMP of 40-byte info header: offset of the pixels, info size, width, height, bits, colours
// used, then `held` bytes.
std::string bmp(uint32_t w, uint32_t h, uint32_t bits, uint32_t colours = 0, uint32_t offset = 54,
                uint32_t info = 40, size_t held = 300) {
    return "BM" + le32(0) + le32(0) + le32(offset) + le32(info) + le32(w) + le32(h) + le16(1) + le16(bits) +
           le32(0) + le32(0) + le32(0) + le32(0) + le32(colours) + le32(0) + std::string(held, '\x11');
}

std::string tga(uint32_t type, uint32_t w, uint32_t h, uint32_t bits, uint32_t map_length = 0,
                uint32_t map_entry = 0, uint32_t id_length = 0) {
    std::string s = std::string(1, static_cast<char>(id_length)) + std::string(1, map_length ? '\1' : '\0') +
                    std::string(1, static_cast<char>(type)) + le16(0) + le16(map_length) +
                    std::string(1, static_cast<char>(map_entry)) + le16(0) + le16(0) + le16(w) + le16(h) +
                    std::string(1, static_cast<char>(bits)) + std::string(1, '\x20');
    return s + std::string(300, '\x22');
}

// A PNG of the given IHDR and one small IDAT: nothing of the image is read before the size.
std::string png_file(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0) {
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string body = type + data;
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
    };
    std::string ihdr =
        be32(w) + be32(h) +
        std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
    std::string raw(64, '\0');
    uLongf packed_size = compressBound(64);
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
             reinterpret_cast<const Bytef*>(raw.data()), 64);
    packed.resize(packed_size);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

std::string dds_claim(uint32_t w, uint32_t h, uint32_t count, const char* fourcc) {
    std::string s = dds_header(w, h, fourcc).replace(28, 4, le32(count));
    return s + std::string(300, '\0');
}

// A VTZ header of raw 16-bit fields and one level record of length L holding 300 bytes.
std::string vtz_claim(uint32_t w, uint32_t h, uint32_t count, uint32_t length) {
    return "VTZ " + le16(w) + le16(h) + "DXT5" + le16(count) + le32(length) + std::string(300, '\0');
}

// Runs the call in a child, which exits with 0 when the call refused, and reads back the code it
// left and how far the child's peak resident size grew. An overflow the sanitized build reports
// ends the child (its checks do not recover), so the case fails without a report.
struct Outcome {
    int exit_code = -1;
    int code = -1;
    long long grown_kb = -1;
    std::string out;
};

Outcome run_reader(const std::function<bool()>& refused) {
    auto r = vxtest::run_child(
        [&] {
            int64_t before = peak_kb();
            bool ok = refused();
            int32_t code = SYS_GetError();
            std::printf("code %d grown %lld kB\n", code, static_cast<long long>(peak_kb() - before));
            return ok ? 0 : 1;
        },
        120);
    Outcome o;
    o.exit_code = r.exit_code;
    o.out = r.out;
    size_t report = r.out.rfind("code ");  // after anything the code under test logged
    if (report == std::string::npos ||
        std::sscanf(r.out.c_str() + report, "code %d grown %lld kB", &o.code, &o.grown_kb) != 2)
        o.code = -1;
    return o;
}

// Every reader with the largest values its header's fields can hold: unsigned fields at their
// maximum, signed ones at both extremes, text numbers at and past the 32-bit range. Each is
// refused with its code, within a few megabytes, and (in the sanitized build) without an
// overflow on the way.
TEST_F(SizeClaim, LargestClaimsEachHeaderCanHoldAreRefused) {
    std::string z_block;
    {
        void* packed = nullptr;
        int32_t packed_size = 0;
        std::string zeros(4096, '\0');
        ASSERT_EQ(SYS_ZCompress(zeros.data(), 4096, &packed, &packed_size), 0);
        z_block.assign(static_cast<char*>(packed), packed_size);
        SYS_MEM_FREE(packed);
    }
    std::string jpeg_colour = txtest::libjpeg_file(txtest::pattern(16, 16, 3), 16, 16, 3, 0);
    std::string jpeg_grey = txtest::libjpeg_file(txtest::pattern(16, 16, 1), 16, 16, 1, 0);
    const std::string big = std::to_string(kI32Max);
    struct Case {
        const char* what;
        std::string bytes;
        txBitmap* (*read)(const uint8_t*, int32_t);
        int32_t error;
    } cases[] = {
        {"bmp i32 max x i32 max, 32 bits", bmp(kI32Max, kI32Max, 32), bmpRead, ERR_TX_SHORT_DATA},
        {"bmp i32 max wide, i32 min high (top down)", bmp(kI32Max, kI32Min, 32), bmpRead, ERR_TX_SHORT_DATA},
        {"bmp 1 wide, i32 min high, 8 bits", bmp(1, kI32Min, 8), bmpRead, ERR_TX_SHORT_DATA},
        {"bmp i32 min wide", bmp(kI32Min, 1, 24), bmpRead, ERR_TX_SHORT_DATA},
        {"bmp u32 max wide and high", bmp(kU32Max, kU32Max, 24), bmpRead, ERR_TX_SHORT_DATA},
        {"bmp pixel offset u32 max", bmp(1, 1, 24, 0, kU32Max), bmpRead, ERR_TX_SHORT_DATA},
        {"bmp info size u32 max", bmp(1, 1, 8, 0, 54, kU32Max), bmpRead, ERR_TX_SHORT_DATA},
        {"bmp colours used u32 max", bmp(1, 1, 8, kU32Max), bmpRead, ERR_TX_BPP},
        {"bmp bits u16 max", bmp(1, 1, 0xFFFF), bmpRead, ERR_TX_BPP},
        {"tga 65535 x 65535, 32 bits", tga(2, 0xFFFF, 0xFFFF, 32), tgaRead, ERR_TX_SHORT_DATA},
        {"tga grey 65535 x 65535", tga(3, 0xFFFF, 0xFFFF, 8), tgaRead, ERR_TX_SHORT_DATA},
        {"tga map of 65535 32-bit entries, 65535 x 65535", tga(1, 0xFFFF, 0xFFFF, 8, 0xFFFF, 32, 255),
         tgaRead, ERR_TX_SHORT_DATA},
        {"pnm colour i32 max x i32 max", "P6\n" + big + " " + big + "\n255\n" + std::string(100, 'x'),
         pnmRead, ERR_TX_SHORT_DATA},
        {"pnm grey i32 max x i32 max", "P5\n" + big + " " + big + "\n255\n" + std::string(100, 'x'), pnmRead,
         ERR_TX_SHORT_DATA},
        {"pnm colour i32 max x 1", "P6\n" + big + " 1\n255\n" + std::string(100, 'x'), pnmRead,
         ERR_TX_SHORT_DATA},
        {"pnm width one past i32 max", "P6\n2147483648 1\n255\n" + std::string(300, 'x'), pnmRead,
         ERR_TX_NO_FILTER},
        {"pnm width 2^32 + 1 (1 when cut to 32 bits)", "P6\n4294967297 4\n255\n" + std::string(300, 'x'),
         pnmRead, ERR_TX_NO_FILTER},
        {"pnm height past 64 bits", "P6\n1 99999999999999999999\n255\n" + std::string(300, 'x'), pnmRead,
         ERR_TX_NO_FILTER},
        {"pnm i32 min wide", "P6\n-2147483648 4\n255\n" + std::string(300, 'x'), pnmRead, ERR_TX_NO_FILTER},
        {"dicom colour 65535 x 65535, pixel length u32 max - 1", dicom(0xFFFF, 0xFFFF, 0xFFFFFFFEu, 300, 3),
         dicomRead, ERR_TX_SHORT_DATA},
        {"dicom colour 65535 x 65535, short pixel data", dicom(0xFFFF, 0xFFFF, 300, 300, 3), dicomRead,
         ERR_TX_SHORT_DATA},
        {"dicom samples 65535", dicom(0xFFFF, 0xFFFF, 300, 300, 0xFFFF), dicomRead, ERR_TX_BPP},
        {"png i32 max x i32 max, 16-bit RGBA", png_file(kI32Max, kI32Max, 16, 6), pngRead, ERR_NO_MEMORY},
        {"png 1000000 x 1000000 (the library's limit), 16-bit RGBA", png_file(1000000, 1000000, 16, 6),
         pngRead, ERR_TX_SHORT_DATA},
        {"png 1000000 x 1000000, 16-bit RGBA interlaced", png_file(1000000, 1000000, 16, 6, 1), pngRead,
         ERR_TX_SHORT_DATA},
        {"jpeg colour 65535 x 65535", jpeg_claiming(jpeg_colour, 0xFFFF, 0xFFFF), jpegRead, ERR_NO_MEMORY},
        {"jpeg colour 65500 x 65500", jpeg_claiming(jpeg_colour, 65500, 65500), jpegRead, ERR_TX_SHORT_DATA},
        {"jpeg grey 65500 x 65500", jpeg_claiming(jpeg_grey, 65500, 65500), jpegRead, ERR_TX_SHORT_DATA},
        {"dds DXT5 i32 max x i32 max, one level", dds_claim(kI32Max, kI32Max, 0, "DXT5"), ddsRead,
         ERR_TX_SHORT_DATA},
        {"dds DXT1 i32 max x i32 max, 31 levels", dds_claim(kI32Max, kI32Max, 31, "DXT1"), ddsRead,
         ERR_TX_SHORT_DATA},
        {"dds DXT5 i32 max x 1, u32 max levels", dds_claim(kI32Max, 1, kU32Max, "DXT5"), ddsRead,
         ERR_TX_SHORT_DATA},
        {"dds u32 max x u32 max", dds_claim(kU32Max, kU32Max, 1, "DXT3"), ddsRead, ERR_TX_SHORT_DATA},
        {"vtz 32767 x 32767, 15 levels, raw length i32 min + 1", vtz_claim(0x7FFF, 0x7FFF, 15, kI32Min + 1),
         ddzRead, ERR_TX_SHORT_DATA},
        {"vtz 32767 x 32767, length i32 min", vtz_claim(0x7FFF, 0x7FFF, 15, kI32Min), ddzRead,
         ERR_TX_SHORT_DATA},
        {"vtz 32767 x 32767, packed length i32 max", vtz_claim(0x7FFF, 0x7FFF, 15, kI32Max), ddzRead,
         ERR_TX_SHORT_DATA},
        {"vtz i16 min x i16 min", vtz_claim(0x8000, 0x8000, 1, 0), ddzRead, ERR_TX_SHORT_DATA},
        {"vtz 32767 levels", vtz_claim(0x7FFF, 0x7FFF, 0x7FFF, 0), ddzRead, ERR_TX_SHORT_DATA},
        {"vtz packed level claiming u32 max bytes", vtz(0x7FFF, 0x7FFF, z_block.replace(0, 4, le32(kU32Max))),
         ddzRead, ERR_COMPRESSION},
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.bytes.size(), 4096u) << c.what;
        Outcome o = run_reader([&] {
            txBitmap* b = c.read(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                 static_cast<int32_t>(c.bytes.size()));
            if (b) txFree(&b);
            return b == nullptr;
        });
        EXPECT_EQ(o.exit_code, 0) << c.what << ": " << o.out;
        EXPECT_EQ(o.code, c.error) << c.what;
        EXPECT_LT(o.grown_kb, 4 * 1024) << c.what;
    }
}

// Bitmap records a caller made with the largest sides a record holds and a small block: the
// converters, the scaler and the upload's pixel preparation refuse them, without an overflow.
TEST_F(SizeClaim, LargestBitmapRecordsAreRefusedByConvertersScalingAndUpload) {
    struct Case {
        const char* what;
        int32_t bits;
        int32_t (*run)(txBitmap*);  // 0 when the record was refused
        int32_t error;
    } cases[] = {
        {"tx24to32", 24, [](txBitmap* b) { return tx24to32(b) == -1 ? 0 : 1; }, ERR_INVALID_ARGUMENT},
        {"tx32to24", 32, [](txBitmap* b) { return tx32to24(b) == -1 ? 0 : 1; }, ERR_INVALID_ARGUMENT},
        {"tx24to8", 24, [](txBitmap* b) { return tx24to8(b, 1) == -1 ? 0 : 1; }, ERR_INVALID_ARGUMENT},
        {"tx8to24", 8, [](txBitmap* b) { return tx8to24(b) == -1 ? 0 : 1; }, ERR_INVALID_ARGUMENT},
        {"txIntensity", 32,
         [](txBitmap* b) {
             txBitmap* grey = txIntensity(b, 1);
             if (grey) txFree(&grey);
             return grey ? 1 : 0;
         },
         ERR_INVALID_ARGUMENT},
        {"txScale by half", 32,
         [](txBitmap* b) { return txScale(b, kI32Max / 2, kI32Max / 2) == -1 ? 0 : 1; },
         ERR_INVALID_ARGUMENT},
        {"16-bit RGBA to 8-bit samples", 64, [](txBitmap* b) { return tx_to_8bit_samples(b) == -1 ? 0 : 1; },
         ERR_INVALID_ARGUMENT},
        {"16-bit RGBA upload pixels", 64,
         [](txBitmap* b) {
             tm_pixels_t p;
             SYS_SetError(ERR_INVALID_ARGUMENT);  // the upload sets no code
             return tm_level_pixels(b, 0, b->width, b->height, p) ? 1 : 0;
         },
         ERR_INVALID_ARGUMENT},
        {"txCreateDummy 32 bits", 32,
         [](txBitmap*) {
             txBitmap* d = txCreateDummy(2, kI32Max, kI32Max);
             if (d) txFree(&d);
             return d ? 1 : 0;
         },
         ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        Outcome o = run_reader([&] {
            txBitmap* b = txCreateDummy(0, 4, 4);
            if (!b) return false;
            b->width = b->height = static_cast<int32_t>(kI32Max);
            b->bits = c.bits;
            b->type = 0;
            b->subtype = c.bits == 8 ? 3 : c.bits == 24 ? 0 : c.bits == 32 ? 2 : -1;
            bool refused = c.run(b) == 0;
            int32_t code = SYS_GetError();
            txFree(&b);
            SYS_SetError(code);
            return refused;
        });
        EXPECT_EQ(o.exit_code, 0) << c.what << ": " << o.out;
        EXPECT_EQ(o.code, c.error) << c.what;
        EXPECT_LT(o.grown_kb, 4 * 1024) << c.what;
    }
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

std::string zlib_packed(const std::string& raw) {
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    return packed;
}

// A one-pixel grey PNG (value 0x7F) with chunks put before and after its image data.
std::string grey_png(const std::string& before, const std::string& after, bool end = true) {
    std::string ihdr = be32(1) + be32(1) + std::string{8, 0, 0, 0, 0};
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + before +
           png_chunk("IDAT", zlib_packed({0, 0x7F})) + after + (end ? png_chunk("IEND", "") : "");
}

// A chunk header claiming `length` bytes, followed by the few the file holds: the file ends there.
std::string chunk_claiming(const char* type, uint32_t length, const std::string& held) {
    return be32(length) + type + held;
}

// Chunks whose length claims more than the file holds (2^31 - 1 bytes, the most a PNG length may
// be, in a file of some 60 bytes): text, and the other chunks the library allocates by their
// length, and unknown ancillary ones, before and after the image data. Each is refused as short
// before anything of that size is allocated, through the reader, the loader and a companion load.
// The same chunks whole load.
TEST_F(SizeClaim, PngChunksClaimingMoreThanTheFileHoldsAreRefusedBeforeTheyAreAllocated) {
    const std::string text = std::string("Comment") + '\0' + "hello";
    struct Claim {
        const char* type;
        bool after_data;
        std::string held;
    } claims[] = {
        {"tEXt", false, text},
        {"tEXt", true, text},
        {"zTXt", false, std::string("Comment\0\0", 9) + zlib_packed("hello")},
        {"zTXt", true, std::string("Comment\0\0", 9) + zlib_packed("hello")},
        {"iTXt", false, std::string("Comment\0\0\0\0\0", 12) + "hello"},
        {"iTXt", true, std::string("Comment\0\0\0\0\0", 12) + "hello"},
        {"pCAL", false, std::string("cal\0", 4) + be32(0) + be32(1) + std::string("\0\0m\0", 4) + "1"},
        {"sCAL", false, std::string{1, '1', 0, '1'}},  // metres, 1 by 1
        {"sPLT", false, std::string("pal\0\x08", 5) + "abcdef"},
        {"iCCP", false, std::string("icc\0\0", 5) + zlib_packed(std::string(132, '\0'))},
        {"eXIf", false, "MM\0*"},
        {"eXIf", true, "MM\0*"},
        {"vpAg", false, "abcd"},
        {"vpAg", true, "abcd"},
        {"prVt", true, "abcd"},
    };
    for (const Claim& c : claims) {
        std::string claim = chunk_claiming(c.type, kI32Max, c.held);
        std::string bytes = c.after_data ? grey_png("", claim, false) : grey_png(claim, "", false);
        std::string what = std::string(c.type) + (c.after_data ? " after" : " before") + " the image data";
        ASSERT_LT(bytes.size(), 128u) << what;
        Outcome o = run_reader([&] {
            txBitmap* b =
                pngRead(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
            if (b) txFree(&b);
            return b == nullptr;
        });
        EXPECT_EQ(o.exit_code, 0) << what << ": " << o.out;
        EXPECT_EQ(o.code, ERR_TX_SHORT_DATA) << what;
        EXPECT_LT(o.grown_kb, 4 * 1024) << what;
        // The same chunk whole, its length what it holds.
        std::string whole =
            c.after_data ? grey_png("", png_chunk(c.type, c.held)) : grey_png(png_chunk(c.type, c.held), "");
        Owned b(pngRead(reinterpret_cast<const uint8_t*>(whole.data()), static_cast<int32_t>(whole.size())));
        ASSERT_TRUE(b) << what << " whole: " << SYS_GetError();
        EXPECT_EQ(level0(b.b), "\x7F") << what << " whole";
    }
    // The routes to the reader: a file loaded, and the same bytes as the alpha map of a texture
    // (found by its content under the texture's extension), whose refusal refuses the texture.
    put("claim.png", grey_png("", chunk_claiming("zTXt", kI32Max, claims[3].held), false));
    put("wall.pgm", txtest::pgm(1, 1, "\x10"));
    put("wall_a.pgm", vxtest::read_file(path("claim.png")));
    for (const char* name : {"claim.png", "wall.pgm"}) {
        Outcome o = run_reader([&] {
            txBitmap* b = txLoad(path(name).c_str());
            if (b) txFree(&b);
            return b == nullptr;
        });
        EXPECT_EQ(o.exit_code, 0) << name << ": " << o.out;
        EXPECT_EQ(o.code, ERR_TX_SHORT_DATA) << name;
        EXPECT_LT(o.grown_kb, 4 * 1024) << name;
    }
}

// ImageMagick's PNGs with a long comment (100 000 characters, near the most one argument of its
// command line holds) load as it decodes them.
TEST_F(SizeClaim, PngOfImageMagickWithALongCommentLoads) {
    REQUIRE_CONVERT();
    put("src.ppm", txtest::ppm(5, 3, txtest::pattern(5, 3, 3)));
    std::string comment(100000, 'c');
    for (const char* options : {"", "-define png:compression-level=0", "-interlace PNG"}) {
        ASSERT_TRUE(txtest::convert(path("src.ppm") + " " + options + " -set comment '" + comment +
                                    "' PNG24:" + path("long.png")));
        std::string file = vxtest::read_file(path("long.png"));
        ASSERT_GT(file.size(), 100u) << options;
        txOptions(TX_ORDER, 1);
        Owned b(txLoad(path("long.png").c_str()));
        ASSERT_TRUE(b) << options << ": " << SYS_GetError();
        EXPECT_EQ(level0(b.b), oracle(path("long.png"), "rgb", dir)) << options;
    }
}

}  // namespace
