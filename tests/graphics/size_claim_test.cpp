// Small files whose headers claim huge images, one or more per reader whose header names a size:
// each is refused with its code before the image is allocated, so the reading process's peak
// resident size hardly moves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_dds.h"
#include "framework/graphics/_ddz.h"
#include "framework/graphics/_dicom.h"
#include "framework/graphics/_jpeg.h"
#include "framework/graphics/_png.h"
#include "framework/graphics/_pnm.h"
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
std::string dicom(uint32_t rows, uint32_t columns, uint32_t length, size_t held) {
    auto element = [](uint32_t group, uint32_t number, const char* vr, const std::string& value) {
        return le16(group) + le16(number) + vr + le16(static_cast<uint32_t>(value.size())) + value;
    };
    return std::string(128, '\0') + "DICM" + element(0x0028, 0x0002, "US", le16(1)) +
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

}  // namespace
