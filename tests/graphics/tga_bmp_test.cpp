// TGA origins and BMP palettes and alpha, read through the loader and compared with what
// ImageMagick decodes from the same files; files that claim more than they hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "tests/graphics/tx_support.h"
#include "tests/graphics/tx_upload.h"

using namespace txtest;

namespace {

using TgaBmp = txtest::Loader;

constexpr int kWidth = 5, kHeight = 3;  // an odd width: the middle column stays where it is

// The pixels top row first, left to right, in the file's own sample form, stored in the order
// the descriptor's origin bits name (bit 5 top first, bit 4 right to left).
std::string stored_in_origin(const std::string& pixels, int pixel_bytes, int descriptor) {
    std::string out;
    for (int s = 0; s < kHeight; ++s) {
        int y = descriptor & 0x20 ? s : kHeight - 1 - s;
        for (int t = 0; t < kWidth; ++t) {
            int x = descriptor & 0x10 ? kWidth - 1 - t : t;
            out += pixels.substr(static_cast<size_t>((y * kWidth + x) * pixel_bytes), pixel_bytes);
        }
    }
    return out;
}

struct TgaKind {
    const char* name;
    int type, bits, map_bits;
};

// A TGA of the kind with the origin given; truth gets the image top row first as R, G, B, A.
std::string tga_file(const TgaKind& k, int origin, std::string* truth) {
    int alpha_bits = k.bits == 32 || k.map_bits == 32 ? 8 : 0;
    std::string h(18, '\0');
    h[1] = static_cast<char>(k.map_bits ? 1 : 0);
    h[2] = static_cast<char>(k.type);
    if (k.map_bits) h.replace(5, 2, le16(256)), h[7] = static_cast<char>(k.map_bits);
    h.replace(12, 2, le16(kWidth)), h.replace(14, 2, le16(kHeight));
    h[16] = static_cast<char>(k.bits), h[17] = static_cast<char>(origin | alpha_bits);
    int entry = k.map_bits / 8;
    std::string map = k.map_bits ? pattern(256, 1, entry, 3) : "";
    std::string pixels = pattern(kWidth, kHeight, k.bits / 8, k.type);
    truth->clear();
    for (size_t i = 0; i < pixels.size() / (k.bits / 8); ++i) {
        const char* p =
            k.map_bits ? &map[static_cast<uint8_t>(pixels[i]) * entry] : &pixels[i * (k.bits / 8)];
        int n = k.map_bits ? entry : k.bits / 8;
        if (n == 1)
            *truth += {p[0], p[0], p[0], '\xff'};
        else
            *truth += {p[2], p[1], p[0], n == 4 ? p[3] : '\xff'};
    }
    return h + map + stored_in_origin(pixels, k.bits / 8, origin);
}

// Every kind the TGA reader takes, at each of the four origins, in both channel orders with
// and without the flip: the texels are ImageMagick's decode (rows reversed by the flip).
TEST_F(TgaBmp, TgaKindsAtEveryOrigin) {
    REQUIRE_CONVERT();
    const TgaKind kinds[] = {{"true colour 24", 2, 24, 0},
                             {"true colour 32", 2, 32, 0},
                             {"grey", 3, 8, 0},
                             {"mapped, 24-bit entries", 1, 8, 24},
                             {"mapped, 32-bit entries", 1, 8, 32}};
    const struct {
        const char* name;
        int bits;
    } origins[] = {{"bottom left", 0x00}, {"bottom right", 0x10}, {"top left", 0x20}, {"top right", 0x30}};
    for (const TgaKind& k : kinds) {
        for (const auto& o : origins) {
            std::string truth, name = std::string(k.name) + ", " + o.name;
            std::string file = put("t.tga", tga_file(k, o.bits, &truth));
            std::string decoded = oracle(file, "rgba", dir);
            ASSERT_EQ(decoded, truth) << name << ": ImageMagick reads the fixture otherwise";
            for (int order = 0; order < 2; ++order) {
                for (int flip = 0; flip < 2; ++flip) {
                    txOptions(TX_ORDER, order);
                    txOptions(TX_FLIP, flip);
                    Owned b(txLoad(file.c_str()));
                    ASSERT_TRUE(b) << name << " error " << SYS_GetError();
                    EXPECT_EQ(upload_rgba(b.b), flip ? flipped_rows(decoded, kWidth) : decoded)
                        << name << ", order " << order << ", flip " << flip;
                }
            }
        }
    }
}

// A BMP: bottom row first unless the height is negative, rows padded to 4 bytes; an info header
// longer than 40 bytes has its further fields zero.
std::string bmp_file(int bits, int32_t height, uint32_t colours_used, const std::string& palette,
                     const std::string& pixels_top_first, uint32_t info = 40) {
    int rows = height < 0 ? -height : height, bpp = bits / 8;
    size_t row = static_cast<size_t>(kWidth * bpp), padded = (row + 3) / 4 * 4;
    std::string data;
    for (int s = 0; s < rows; ++s) {
        int y = height < 0 ? s : rows - 1 - s;
        data += pixels_top_first.substr(y * row, row) + std::string(padded - row, '\0');
    }
    uint32_t offset = static_cast<uint32_t>(14 + info + palette.size());
    return "BM" + le32(offset + static_cast<uint32_t>(data.size())) + le32(0) + le32(offset) + le32(info) +
           le32(kWidth) + le32(static_cast<uint32_t>(height)) + le16(1) + le16(static_cast<uint32_t>(bits)) +
           le32(0) + le32(static_cast<uint32_t>(data.size())) + le32(2835) + le32(2835) + le32(colours_used) +
           le32(0) + std::string(info - 40, '\0') + palette + data;
}

// 8-bit BMPs with colours used 0 (the full palette), 256 and fewer, 32-bit ones with fourth
// bytes all 0 (opaque) and varying (alpha), in both orders with and without the flip: the
// texels are ImageMagick's decode.
TEST_F(TgaBmp, BmpPalettesAndFourthBytes) {
    REQUIRE_CONVERT();
    std::string palette256 = pattern(256, 1, 4, 5), palette20 = pattern(20, 1, 4, 6);
    for (size_t i = 3; i < palette256.size(); i += 4) palette256[i] = 0;
    for (size_t i = 3; i < palette20.size(); i += 4) palette20[i] = 0;
    std::string indices = pattern(kWidth, kHeight, 1, 7), few = indices;
    for (char& c : few) c = static_cast<char>(static_cast<uint8_t>(c) % 20);
    std::string colour32 = pattern(kWidth, kHeight, 4, 8), zero32 = colour32;
    for (size_t i = 3; i < zero32.size(); i += 4) zero32[i] = 0;
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"8-bit, colours used 0", bmp_file(8, kHeight, 0, palette256, indices)},
        {"8-bit, colours used 0, top row first", bmp_file(8, -kHeight, 0, palette256, indices)},
        {"8-bit, colours used 0, 124-byte info header", bmp_file(8, kHeight, 0, palette256, indices, 124)},
        {"8-bit, colours used 256", bmp_file(8, kHeight, 256, palette256, indices)},
        {"8-bit, colours used 20", bmp_file(8, kHeight, 20, palette20, few)},
        {"24-bit", bmp_file(24, kHeight, 0, "", pattern(kWidth, kHeight, 3, 9))},
        {"32-bit, fourth bytes 0", bmp_file(32, kHeight, 0, "", zero32)},
        {"32-bit, fourth bytes 0, top row first", bmp_file(32, -kHeight, 0, "", zero32)},
        {"32-bit, fourth bytes 0, 124-byte info header", bmp_file(32, kHeight, 0, "", zero32, 124)},
        {"32-bit, fourth bytes varying", bmp_file(32, kHeight, 0, "", colour32)},
    };
    for (const Case& c : cases) {
        std::string file = put("b.bmp", c.file);
        std::string decoded = oracle(file, "rgba", dir);
        for (int order = 0; order < 2; ++order) {
            for (int flip = 0; flip < 2; ++flip) {
                txOptions(TX_ORDER, order);
                txOptions(TX_FLIP, flip);
                Owned b(txLoad(file.c_str()));
                ASSERT_TRUE(b) << c.name << " error " << SYS_GetError();
                EXPECT_EQ(upload_rgba(b.b), flip ? flipped_rows(decoded, kWidth) : decoded)
                    << c.name << ", order " << order << ", flip " << flip;
            }
        }
    }
}

// An index past a short palette is black; a palette the file does not hold before its pixels,
// or one longer than 256 entries, is refused.
TEST_F(TgaBmp, BmpPaletteBounds) {
    std::string palette2 = std::string("\x10\x20\x30\0\x40\x50\x60\0", 8);
    std::string indices(kWidth * kHeight, '\1');
    indices[0] = '\2', indices[1] = '\xff';
    Owned b(txLoad(put("short.bmp", bmp_file(8, kHeight, 2, palette2, indices)).c_str()));
    ASSERT_TRUE(b) << SYS_GetError();
    std::string texels = upload_rgba(b.b);
    EXPECT_EQ(texels.substr(0, 12), std::string("\0\0\0\xff\0\0\0\xff\x60\x50\x40\xff", 12));

    std::string sixteen = pattern(16, 1, 4, 1);
    struct Case {
        const char* name;
        std::string file;
        int32_t error;
    } cases[] = {
        // colours used 0 names 256 entries; only 16 lie before the pixels
        {"full palette not held", bmp_file(8, kHeight, 0, sixteen, indices), ERR_TX_SHORT_DATA},
        {"count past the pixels", bmp_file(8, kHeight, 17, sixteen, indices), ERR_TX_SHORT_DATA},
        {"count above 256", bmp_file(8, kHeight, 257, pattern(257, 1, 4), indices), ERR_TX_BPP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(txLoad(put("bad.bmp", c.file).c_str()), nullptr) << c.name;
        EXPECT_EQ(SYS_GetError(), c.error) << c.name;
    }
}

// The peak resident size of this process since the last reset, and the present one, in kB.
long status_kb(const char* field) {
    std::string status = vxtest::read_file("/proc/self/status");
    size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(field) + 1);
}

// Small files whose headers claim images of gigabytes are refused before any pixels are
// allocated: the child's peak resident size grows by far less than one such image.
TEST(TgaBmpSizes, HugeClaimsAreRefusedWithALowPeak) {
    auto r = vxtest::run_child([] {
        auto tga = [](int type, int bits, int map_bits, int origin) {
            std::string h(18, '\0');
            h[1] = static_cast<char>(map_bits ? 1 : 0), h[2] = static_cast<char>(type);
            if (map_bits) h.replace(5, 2, le16(256)), h[7] = static_cast<char>(map_bits);
            h.replace(12, 2, le16(65535)), h.replace(14, 2, le16(65535));
            h[16] = static_cast<char>(bits), h[17] = static_cast<char>(origin);
            return h + std::string(map_bits ? 256 * map_bits / 8 : 0, '\x11') + std::string(400, '\x22');
        };
        auto bmp = [](int bits, int32_t w, int32_t h, uint32_t colours) {
            std::string palette = bits == 8 ? std::string(1024, '\x33') : "";
            uint32_t offset = static_cast<uint32_t>(54 + palette.size());
            return "BM" + le32(0) + le32(0) + le32(offset) + le32(40) + le32(static_cast<uint32_t>(w)) +
                   le32(static_cast<uint32_t>(h)) + le16(1) + le16(static_cast<uint32_t>(bits)) + le32(0) +
                   le32(0) + le32(0) + le32(0) + le32(colours) + le32(0) + palette + std::string(400, '\x44');
        };
        const std::string files[] = {
            tga(2, 32, 0, 0x20),       tga(2, 24, 0, 0x10),     tga(3, 8, 0, 0x30),
            tga(1, 8, 32, 0),          tga(1, 8, 24, 0x20),     bmp(32, 23000, 23000, 0),
            bmp(24, 40000, -13000, 0), bmp(8, 46000, 46000, 0), bmp(8, 1, 0x7fffffff, 256),
        };
        txtest::reset_loader();
        vxtest::write_file("/proc/self/clear_refs", "5");  // the peak starts again from here
        long before = status_kb("VmRSS:");
        int refused = 0;
        for (const std::string& f : files) {
            vxtest::write_file("huge", f);
            txBitmap* b = txLoad("huge");
            refused += b == nullptr && SYS_GetError() == ERR_TX_SHORT_DATA;
            if (b) txFree(&b);
        }
        long peak = status_kb("VmHWM:");
        std::printf("refused %d of %zu; peak %ld kB above %ld kB\n", refused, std::size(files), peak - before,
                    before);
        return refused == static_cast<int>(std::size(files)) && before > 0 && peak - before < 32 * 1024 ? 0
                                                                                                        : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
