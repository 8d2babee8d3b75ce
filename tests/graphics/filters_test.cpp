#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_bmp.h"
#include "framework/graphics/_dicom.h"
#include "framework/graphics/_pnm.h"
#include "framework/graphics/_tga.h"
#include "tests/graphics/tx_support.h"
#include "tests/graphics/tx_writer_checks.h"

using namespace txtest;

namespace {

using FilterTest = txtest::Loader;


// A small explicit-VR little-endian DICOM writer: meta group, then the image elements.
struct Dicom {
    uint16_t rows = 2, columns = 3, samples = 1, allocated = 8;
    bool with_pixels = true;
    std::string pixels;
    std::string element(uint16_t g, uint16_t e, const char* vr, const std::string& value) const {
        bool long_form = !std::strcmp(vr, "OB") || !std::strcmp(vr, "OW") || !std::strcmp(vr, "UN");
        std::string s = le16(g) + le16(e) + vr;
        s += long_form ? std::string(2, '\0') + le32(static_cast<uint32_t>(value.size()))
                       : le16(static_cast<uint32_t>(value.size()));
        return s + value;
    }
    std::string bytes() const {
        std::string s = std::string(128, '\0') + "DICM";
        std::string meta = element(0x0002, 0x0001, "OB", std::string("\0\1", 2)) +
                           element(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
        s += element(0x0002, 0x0000, "UL", le32(static_cast<uint32_t>(meta.size()))) + meta;
        s += element(0x0008, 0x0060, "CS", "OT");
        s += element(0x0028, 0x0002, "US", le16(samples));
        s += element(0x0028, 0x0004, "CS", samples == 3 ? "RGB " : "MONOCHROME2 ");
        if (samples == 3) s += element(0x0028, 0x0006, "US", le16(0));
        s += element(0x0028, 0x0010, "US", le16(rows));
        s += element(0x0028, 0x0011, "US", le16(columns));
        s += element(0x0028, 0x0100, "US", le16(allocated));
        s += element(0x0028, 0x0101, "US", le16(allocated));
        s += element(0x0028, 0x0102, "US", le16(allocated - 1));
        s += element(0x0028, 0x0103, "US", le16(0));
        if (with_pixels) s += element(0x7FE0, 0x0010, "OB", pixels);
        return s;
    }
};

// Files ImageMagick writes from one pattern, read with R,G,B order and compared with its decode.
TEST_F(FilterTest, ImageMagickFixturesMatchItsDecode) {
    REQUIRE_CONVERT();
    put("src.ppm", txtest::ppm(7, 5, txtest::pattern(7, 5, 3)));
    std::string colours;  // 256 distinct colours, for 8-bit palettes
    for (int i = 0; i < 256; ++i) colours += std::string{static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 7)};
    put("pal.ppm", txtest::ppm(16, 16, colours));
    struct Case {
        const char *source, *options, *name, *map;
        int32_t bits, subtype, format;
    } cases[] = {
        {"src.ppm", "", "BMP3:a.bmp", "rgb", 24, 0, TX_FORMAT_BMP},  // 7 pixels: rows padded to 4 bytes
        {"src.ppm", "-compress none", "c.tga", "rgb", 24, 0, TX_FORMAT_TGA},
        {"src.ppm", "-alpha set -channel A -fx 0.25 +channel -compress none", "d.tga", "rgba", 32, 2,
         TX_FORMAT_TGA},
        {"src.ppm", "-colorspace gray -compress none", "e.tga", "gray", 8, 3, TX_FORMAT_TGA},
        {"pal.ppm", "-type Palette -compress none", "f.tga", "rgb", 24, 0, TX_FORMAT_TGA},
        {"src.ppm", "", "g.ppm", "rgb", 24, 0, TX_FORMAT_PNM},
        {"src.ppm", "-colorspace gray", "h.pgm", "gray", 8, 3, TX_FORMAT_PNM},
    };
    txOptions(TX_ORDER, 1);
    for (auto& c : cases) {
        std::string file = std::strchr(c.name, ':') ? std::strchr(c.name, ':') + 1 : c.name;
        ASSERT_TRUE(txtest::convert(path(c.source) + " " + c.options + " " +
                                    (std::strchr(c.name, ':') ? std::string(c.name, std::strchr(c.name, ':') + 1) : "") +
                                    path(file)))
            << c.name;
        Owned b(txLoad(path(file).c_str()));
        ASSERT_TRUE(b) << c.name << " error " << SYS_GetError();
        EXPECT_EQ(b->format, c.format) << c.name;
        EXPECT_EQ(b->bits, c.bits) << c.name;
        EXPECT_EQ(b->subtype, c.subtype) << c.name;
        EXPECT_EQ(level0(b.b), oracle(path(file), c.map, dir)) << c.name;
    }
    // An 8-bit BMP keeps its indices and palette; expanded they give ImageMagick's colours.
    ASSERT_TRUE(txtest::convert(path("pal.ppm") + " -type Palette -compress none BMP3:" + path("i.bmp")));
    Owned p(txLoad(path("i.bmp").c_str()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bits, 8);
    EXPECT_EQ(p->subtype, 4);
    ASSERT_NE(p->palette, nullptr);
    std::string expanded;
    for (int i = 0; i < p->sizes[0]; ++i) {
        const uint8_t* e = p->palette + 4 * p->data[0][i];
        expanded += std::string{static_cast<char>(e[2]), static_cast<char>(e[1]), static_cast<char>(e[0])};
    }
    EXPECT_EQ(expanded, oracle(path("i.bmp"), "rgb", dir));
}

std::string tga_header(int type, int w, int h, int bits, int descriptor, int id = 0) {
    std::string s(18, '\0');
    s[0] = static_cast<char>(id), s[2] = static_cast<char>(type);
    s.replace(12, 2, le16(w)), s.replace(14, 2, le16(h));
    s[16] = static_cast<char>(bits), s[17] = static_cast<char>(descriptor);
    return s;
}

TEST_F(FilterTest, TgaOriginDecidesTheRowOrder) {
    std::string rows = "\x01\x02\x03\x04\x05\x06";  // 1 x 2 pixels
    for (int descriptor : {0x20, 0x00}) {
        std::string file = tga_header(2, 1, 2, 24, descriptor) + rows;
        Owned b(tgaRead(reinterpret_cast<const uint8_t*>(file.data()), static_cast<int32_t>(file.size())));
        ASSERT_TRUE(b);
        EXPECT_EQ(level0(b.b), descriptor ? rows : "\x04\x05\x06\x01\x02\x03");
    }
}

TEST_F(FilterTest, WritersRoundTripByteExact) {
    struct Case {
        int32_t format, kind, w, h;
        std::string header;
    } cases[] = {
        {TX_FORMAT_TGA, 0, 3, 2, tga_header(2, 3, 2, 24, 0x20, 45) + "Created by Velmorit's TGA output filter. v0.3"},
        {TX_FORMAT_TGA, 2, 3, 2, tga_header(2, 3, 2, 32, 0x20, 45) + "Created by Velmorit's TGA output filter. v0.3"},
        {TX_FORMAT_TGA, 3, 3, 2, tga_header(3, 3, 2, 8, 0x20, 45) + "Created by Velmorit's TGA output filter. v0.3"},
        {TX_FORMAT_PNM, 0, 3, 2, "P6\n# Created by Velmorit's PNM output filter\n3 2\n255\n"},
        {TX_FORMAT_PNM, 3, 3, 2, "P5\n# Created by Velmorit's PNM output filter\n3 2\n255\n"},
    };
    for (auto& c : cases) {
        Owned b(txCreateDummy(c.kind, c.w, c.h));
        b->type = 0;  // a dummy's type is its kind; the writers take 0 and 1 as channel orders
        std::string px = txtest::pattern(c.w, c.h, b->bits / 8, c.kind);
        std::memcpy(b->data[0], px.data(), px.size());
        std::string name = path("out" + std::to_string(c.format) + std::to_string(c.kind));
        ASSERT_EQ(txSave(c.format, name.c_str(), b.b), 0) << c.format << " " << c.kind << " " << SYS_GetError();
        std::string file = vxtest::read_file(name);
        ASSERT_GE(file.size(), c.header.size());
        EXPECT_EQ(file.substr(0, c.header.size()), c.header);
        std::string stored = file.substr(c.header.size());
        if (c.format == TX_FORMAT_PNM && c.kind == 0)  // the file holds R,G,B
            for (size_t i = 0; i < stored.size(); i += 3) std::swap(stored[i], stored[i + 2]);
        EXPECT_EQ(stored, px);
        EXPECT_EQ(level0(b.b), px);  // the bitmap is left as it was
        Owned back(txLoad(name.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(level0(back.b), px);
        EXPECT_EQ(back->bits, b->bits);
    }
}

// A load in R,G,B order followed by a save keeps the colours: the writers read the order the
// loader recorded.
TEST_F(FilterTest, LoadThenSaveKeepsColours) {
    REQUIRE_CONVERT();
    put("src.ppm", txtest::ppm(4, 3, txtest::pattern(4, 3, 3)));
    std::string truth = oracle(path("src.ppm"), "rgb", dir);
    for (int order = 0; order < 2; ++order) {
        txOptions(TX_ORDER, order);
        Owned b(txLoad(path("src.ppm").c_str()));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->type, order);
        for (int32_t format : {int32_t{TX_FORMAT_TGA}, int32_t{TX_FORMAT_PNM}}) {
            std::string out = path("o" + std::to_string(order) + (format == TX_FORMAT_TGA ? ".tga" : ".ppm"));
            ASSERT_EQ(txSave(format, out.c_str(), b.b), 0);
            EXPECT_EQ(oracle(out, "rgb", dir), truth) << order << " " << format;
        }
    }
}

// A name that a mounted directory serves is saved below that directory only: a listed file
// swapped for a link out of it after the mount is not replaced, while the listed file itself is.
TEST(FilterMount, WritersSaveOnlyBelowAMountedDirectory) {
    auto r = vxtest::run_child([] {
        for (const char* d : {"data", "outside"}) mkdir(d, 0755);
        vxtest::write_file("data/in.tga", "old");
        vxtest::write_file("data/out.tga", "old");
        vxtest::write_file("outside/x.tga", "outside");
        if (SYS_FilePackOpen("data") != 0) return 10;
        unlink("data/out.tga");
        if (symlink("../outside/x.tga", "data/out.tga") != 0) return 11;
        txBitmap* b = txCreateDummy(0, 2, 2);
        int result = 0;
        if (txSave(TX_FORMAT_TGA, "out.tga", b) != -1 || SYS_GetError() != ERR_CANNOT_CREATE)
            result = 1;
        else if (vxtest::read_file("outside/x.tga") != "outside")
            result = 2;
        else if (txSave(TX_FORMAT_TGA, "in.tga", b) != 0)
            result = 3;
        else if (vxtest::read_file("data/in.tga") == "old")
            result = 4;
        txFree(&b);
        return result;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(FilterTest, WritersFailOnAFullDisk) {
    Owned b(txCreateDummy(0, 8, 8));
    EXPECT_EQ(txtest::writer_refusals(TX_FORMAT_TGA, b.b, ERR_CANNOT_CREATE, ERR_CANNOT_CREATE), 0);
    EXPECT_EQ(txtest::writer_refusals(TX_FORMAT_PNM, b.b, ERR_WRITE_OPEN, ERR_WRITE_OPEN), 0);
    EXPECT_EQ(txSave(TX_FORMAT_TGA, path("no/such/dir/x.tga").c_str(), b.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_CANNOT_CREATE);
    b->subtype = 4;
    EXPECT_EQ(txSave(TX_FORMAT_TGA, path("x.tga").c_str(), b.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_TYPE);
    EXPECT_EQ(txSave(TX_FORMAT_PNM, path("x.pnm").c_str(), b.b), -1);
    EXPECT_EQ(SYS_GetError(), ERR_TX_NO_FILTER);
}

TEST_F(FilterTest, DicomEightBitGreyAndColour) {
    Dicom grey;
    grey.pixels = "\x01\x02\x03\x04\x05\x06";
    std::string g = grey.bytes();
    Owned a(dicomRead(reinterpret_cast<const uint8_t*>(g.data()), static_cast<int32_t>(g.size())));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 3);
    EXPECT_EQ(a->height, 2);
    EXPECT_EQ(a->bits, 8);
    EXPECT_EQ(a->subtype, 3);
    EXPECT_EQ(level0(a.b), grey.pixels);

    Dicom colour;
    colour.samples = 3;
    colour.pixels = txtest::pattern(3, 2, 3);
    put("c.dcm", colour.bytes());
    txOptions(TX_ORDER, 1);
    Owned c(txLoad(path("c.dcm").c_str()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bits, 24);
    EXPECT_EQ(level0(c.b), colour.pixels);
}

// Malformed input of every filter: a code, no crash, nothing read out of bounds.
TEST_F(FilterTest, MalformedFilesGiveCodes) {
    Dicom sixteen, none, short_pixels;
    sixteen.allocated = 16, sixteen.pixels = std::string(12, '\1');
    none.with_pixels = false;
    short_pixels.pixels = "\1\2\3";
    std::string dicom_cut = Dicom{.pixels = "abcdef"}.bytes();
    dicom_cut.resize(dicom_cut.size() - 9);  // inside the pixel element's header
    std::string bmp(54, '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    auto bmp_with = [&](uint32_t w, uint32_t h, uint16_t bits, uint32_t compression) {
        std::string s = bmp;
        s.replace(10, 4, le32(54)), s.replace(14, 4, le32(40)), s.replace(18, 4, le32(w)), s.replace(22, 4, le32(h));
        s.replace(28, 2, le16(bits)), s.replace(30, 4, le32(compression));
        return s + std::string(64, '\x7f');
    };
    struct Case {
        const char* what;
        std::string bytes;
        int32_t error;
    } cases[] = {
        {"empty", "", ERR_TX_NO_FILTER},
        {"one byte", "B", ERR_TX_NO_FILTER},
        {"bmp 3 bytes", "BMx", ERR_TX_SHORT_DATA},
        {"tga 17 bytes", tga_header(2, 4, 4, 24, 0).substr(0, 17), ERR_TX_SHORT_DATA},
        {"tga short pixels", tga_header(2, 4, 4, 24, 0) + std::string(47, 'x'), ERR_TX_SHORT_DATA},
        {"tga huge", tga_header(2, 65535, 65535, 32, 0) + "xxxx", ERR_TX_SHORT_DATA},
        {"tga 16 bits", tga_header(2, 1, 1, 16, 0) + "xx", ERR_TX_BPP},
        {"tga lying id length", tga_header(2, 1, 1, 24, 0, 200) + "xyz", ERR_TX_SHORT_DATA},
        {"bmp 16 bits", bmp_with(2, 2, 16, 0), ERR_TX_BPP},
        {"bmp 4 bits", bmp_with(2, 2, 4, 0), ERR_TX_BPP},
        {"bmp rle", bmp_with(2, 2, 8, 1), ERR_TX_TYPE},
        {"bmp huge", bmp_with(0x7fffffff, 0x7fffffff, 32, 0), ERR_TX_SHORT_DATA},
        {"bmp min height", bmp_with(1, 0x80000000u, 24, 0), ERR_TX_SHORT_DATA},
        {"bmp short rows", bmp_with(5, 7, 24, 0), ERR_TX_SHORT_DATA},
        {"pnm no 255", "P6\n2 2\n", ERR_TX_SHORT_DATA},
        {"pnm one line", "P6\n2 2 255\n" + std::string(12, 'x'), ERR_TX_NO_FILTER},
        {"pnm long line", "P6\n#" + std::string(5000, 'c') + "\n" + std::string(3000, '9') + "\n255\n",
         ERR_TX_NO_FILTER},
        {"pnm huge", "P6\n100000 100000\n255\nxyz", ERR_TX_SHORT_DATA},
        // 4 x 40000 with bytes for 4 x 400: the height must be read whole, past 127 characters.
        {"pnm height far along its line",
         "P6\n4" + std::string(124, ' ') + "40000\n255\n" + std::string(4800, 'x'), ERR_TX_SHORT_DATA},
        {"pnm negative", "P6\n-4 4\n255\nxyz", ERR_TX_NO_FILTER},
        {"dicom preamble only", std::string(128, '\0') + "DICM", ERR_TX_SHORT_DATA},
        {"dicom 16 bits", sixteen.bytes(), ERR_TX_BPP},
        {"dicom no pixels", none.bytes(), ERR_TX_SHORT_DATA},
        {"dicom short pixels", short_pixels.bytes(), ERR_TX_SHORT_DATA},
        {"dicom cut", dicom_cut, ERR_TX_SHORT_DATA},
        {"dicom lying length", std::string(128, '\0') + "DICM" + le16(0x28) + le16(0x10) + "US" + le16(9000),
         ERR_TX_SHORT_DATA},
    };
    for (auto& c : cases) {
        std::string name = put("bad", c.bytes);
        EXPECT_EQ(txLoad(name.c_str()), nullptr) << c.what;
        EXPECT_EQ(SYS_GetError(), c.error) << c.what;
    }
}

TEST_F(FilterTest, BmpVariants) {
    // 2 x 2, 24 bits: rows of 6 bytes padded to 8; image size 0 is legal.
    auto make = [](int32_t height, std::string palette, uint16_t bits, uint32_t colours, const std::string& px) {
        std::string s = "BM" + le32(0) + le32(0) + le32(static_cast<uint32_t>(54 + palette.size())) + le32(40) +
                        le32(2) + le32(static_cast<uint32_t>(height)) + le16(1) + le16(bits) + le32(0) + le32(0) +
                        le32(0) + le32(0) + le32(colours) + le32(0);
        return s + palette + px;
    };
    std::string rows = std::string("\x01\x02\x03\x04\x05\x06\0\0", 8) + std::string("\x07\x08\x09\x0a\x0b\x0c\0\0", 8);
    std::string up = make(2, "", 24, 0, rows), down = make(-2, "", 24, 0, rows);
    Owned a(bmpRead(reinterpret_cast<const uint8_t*>(up.data()), static_cast<int32_t>(up.size())));
    Owned b(bmpRead(reinterpret_cast<const uint8_t*>(down.data()), static_cast<int32_t>(down.size())));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(level0(a.b), "\x07\x08\x09\x0a\x0b\x0c\x01\x02\x03\x04\x05\x06");
    EXPECT_EQ(level0(b.b), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
    EXPECT_EQ(b->height, 2);
    // Colours used 2 with 2 entries stored: the rest of the 256 stay zero. A count of 200 with
    // the same 2 entries stored claims a palette the file does not hold.
    std::string two = std::string("\x0a\x0b\x0c\0\x0d\x0e\x0f\0", 8);
    std::string claimed = make(1, two, 8, 200, std::string("\1\0\0\0", 4));
    EXPECT_EQ(bmpRead(reinterpret_cast<const uint8_t*>(claimed.data()), static_cast<int32_t>(claimed.size())),
              nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_SHORT_DATA);
    std::string pal = make(1, two, 8, 2, std::string("\1\0\0\0", 4));
    Owned c(bmpRead(reinterpret_cast<const uint8_t*>(pal.data()), static_cast<int32_t>(pal.size())));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->subtype, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->palette), 8), std::string("\x0a\x0b\x0c\0\x0d\x0e\x0f\0", 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->palette) + 8, 1016), std::string(1016, '\0'));
}

TEST_F(FilterTest, PnmHeaderLines) {
    std::string px = txtest::pattern(4, 4, 3);
    std::string ok = "P6\n# a comment\n4 4\n255\n" + px;
    Owned b(pnmRead(reinterpret_cast<const uint8_t*>(ok.data()), static_cast<int32_t>(ok.size())));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->subtype, 0);
    std::string bgr = px;
    for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    EXPECT_EQ(level0(b.b), bgr);
    std::string long_comment = "P5\n#" + std::string(400, 'z') + "\n4 4\n255\n" + px.substr(0, 16);
    Owned g(pnmRead(reinterpret_cast<const uint8_t*>(long_comment.data()), static_cast<int32_t>(long_comment.size())));
    ASSERT_TRUE(g);
    EXPECT_EQ(level0(g.b), px.substr(0, 16));
    std::string wide_line = "P5\n4" + std::string(200, ' ') + "4\n255\n" + px.substr(0, 16);
    Owned w(
        pnmRead(reinterpret_cast<const uint8_t*>(wide_line.data()), static_cast<int32_t>(wide_line.size())));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width, 4);
    EXPECT_EQ(w->height, 4);
}

// The third header line is the maximum sample value, and only "255" is read: a file of any other
// depth is refused even when its samples start with a "255" line followed by enough bytes for
// an 8-bit image of its size. With "255" the same bytes load, so the files are otherwise whole.
TEST_F(FilterTest, PnmOfAnotherMaximumIsRefused) {
    // Two bytes a sample, as a file of more than 8 bits holds them.
    std::string samples = "255\n" + txtest::pattern(8, 8, 6).substr(4);
    struct Case {
        const char* what;
        const char* header;  // between the size line and the samples
        int32_t error;
    } cases[] = {
        {"65535", "65535\n", ERR_TX_NO_FILTER},
        {"1023", "1023\n", ERR_TX_NO_FILTER},
        {"255 and a space", "255 \n", ERR_TX_NO_FILTER},
        {"255 and a carriage return", "255\r\n", ERR_TX_NO_FILTER},
        {"65535 after a comment", "# depth\n65535\n", ERR_TX_NO_FILTER},
        {"255", "255\n", 0},
        {"255 after a comment", "# depth\n255\n", 0},
    };
    for (const char* magic : {"P5\n", "P6\n"}) {
        for (const Case& c : cases) {
            std::string name = put("deep.pnm", magic + std::string("8 8\n") + c.header + samples);
            Owned b(txLoad(name.c_str()));
            EXPECT_EQ(SYS_GetError(), c.error) << magic << c.what;
            EXPECT_EQ(static_cast<bool>(b), c.error == 0) << magic << c.what;
            // The samples' first bytes, R and B exchanged in a colour image.
            if (b) {
                EXPECT_EQ(level0(b.b).substr(0, 3), magic[1] == '5' ? "255" : "552") << magic << c.what;
            }
        }
    }
}

// A 16-bit PPM as ImageMagick writes it (-depth 16), whose samples hold a "255" line.
TEST_F(FilterTest, SixteenBitPpmOfImageMagickIsRefused) {
    REQUIRE_CONVERT();
    std::string samples = "255\n" + txtest::pattern(8, 8, 6).substr(4);
    put("src16.ppm", "P6\n8 8\n65535\n" + samples);
    ASSERT_TRUE(txtest::convert(path("src16.ppm") + " -depth 16 PPM:" + path("im16.ppm")));
    std::string written = vxtest::read_file(path("im16.ppm"));
    ASSERT_EQ(written.substr(0, 13), "P6\n8 8\n65535\n");
    ASSERT_NE(written.find("\n255\n", 12), std::string::npos);
    Owned b(txLoad(path("im16.ppm").c_str()));
    EXPECT_FALSE(b);
    EXPECT_EQ(SYS_GetError(), ERR_TX_NO_FILTER);
}

// The size line holds exactly two numbers. With a third one ("4 3 65535" of a 16-bit file, or a
// maximum of 255 or 4) the samples of such a file begin with a "255" line and enough bytes for
// an 8-bit image after it: that line must not be taken for the header's end. White space and a
// comment after the two numbers are allowed.
TEST_F(FilterTest, PnmSizeLineHoldsTwoNumbers) {
    std::string samples = "255\n" + txtest::pattern(4, 3, 6).substr(4);  // 4 x 3 at 16 bits
    struct Case {
        const char *what, *size_line;
        int32_t error;
    } cases[] = {
        {"third number 65535", "4 3 65535\n", ERR_TX_NO_FILTER},
        {"third number 255", "4 3 255\n", ERR_TX_NO_FILTER},
        {"third number 4", "4 3 4\n", ERR_TX_NO_FILTER},
        {"third number and a comment", "4 3 65535 # deep\n", ERR_TX_NO_FILTER},
        {"third number after tabs", "4\t3\t65535\n", ERR_TX_NO_FILTER},
        {"a word after the numbers", "4 3 x\n", ERR_TX_NO_FILTER},
        {"height glued to a letter", "4 3x\n", ERR_TX_NO_FILTER},
        {"a sign", "+4 3\n", ERR_TX_NO_FILTER},
        {"one number", "4\n", ERR_TX_NO_FILTER},
        {"two numbers", "4 3\n", 0},
        {"two numbers and a comment", "4 3 # made by hand\n", 0},
        {"two numbers and a glued comment", "4 3#c\n", 0},
        {"white space around them", " \t4  3 \t\r\n", 0},
    };
    for (const char* magic : {"P5\n", "P6\n"}) {
        for (const Case& c : cases) {
            std::string name = put("size.pnm", magic + std::string(c.size_line) + samples);
            Owned b(txLoad(name.c_str()));
            EXPECT_EQ(SYS_GetError(), c.error) << magic << c.what;
            EXPECT_EQ(static_cast<bool>(b), c.error == 0) << magic << c.what;
            // A whole header: the bytes after the "255" line are the pixels.
            if (b) {
                EXPECT_EQ(b->width, 4) << magic << c.what;
                EXPECT_EQ(b->height, 3) << magic << c.what;
                std::string px = samples.substr(4, magic[1] == '5' ? 12 : 36);
                if (magic[1] == '6')
                    for (size_t k = 0; k < px.size(); k += 3) std::swap(px[k], px[k + 2]);
                EXPECT_EQ(level0(b.b), px) << magic << c.what;
            }
        }
    }
}

// Files ImageMagick writes: 8-bit ones (with and without a comment) load as it decodes them;
// 16-bit, 4-bit and plain (text) ones are refused.
TEST_F(FilterTest, PnmOfImageMagickByDepth) {
    REQUIRE_CONVERT();
    put("src.ppm", txtest::ppm(5, 3, txtest::pattern(5, 3, 3)));
    struct Case {
        const char *options, *name, *map;
        int32_t error;
    } cases[] = {
        {"-depth 8", "c8.ppm", "rgb", 0},
        {"-colorspace gray -depth 8", "g8.pgm", "gray", 0},
        {"-set comment 'made by ImageMagick' -depth 8", "comment.ppm", "rgb", 0},
        {"-colorspace gray -set comment 'grey' -depth 8", "comment.pgm", "gray", 0},
        {"-depth 16", "c16.ppm", "", ERR_TX_NO_FILTER},
        {"-colorspace gray -depth 16", "g16.pgm", "", ERR_TX_NO_FILTER},
        {"-colorspace gray -depth 4", "g4.pgm", "", ERR_TX_NO_FILTER},
        {"-depth 8 -compress none", "plain.ppm", "", ERR_TX_NO_FILTER},
    };
    txOptions(TX_ORDER, 1);
    for (const Case& c : cases) {
        ASSERT_TRUE(txtest::convert(path("src.ppm") + " " + c.options + " " + path(c.name))) << c.name;
        Owned b(txLoad(path(c.name).c_str()));
        EXPECT_EQ(SYS_GetError(), c.error) << c.name;
        EXPECT_EQ(static_cast<bool>(b), c.error == 0) << c.name;
        if (b) {
            EXPECT_EQ(b->format, TX_FORMAT_PNM) << c.name;
            EXPECT_EQ(level0(b.b), oracle(path(c.name), c.map, dir)) << c.name;
        }
    }
    std::string comment = vxtest::read_file(path("comment.ppm"));
    EXPECT_EQ(comment.substr(0, 4), "P6\n#") << "the fixture holds no comment line";
}

// Pixel bytes fewer than the header claims, in an exact-size buffer (the sanitized build sees a
// read past it): a colour file short by one pixel or one byte, a grey one short by one byte. The
// whole file loads.
TEST_F(FilterTest, PnmShortPixelsAreRefused) {
    struct Case {
        const char* what;
        std::string header;
        size_t need, short_by;
    } cases[] = {
        {"P6 short by one pixel", "P6\n4 3\n255\n", 4 * 3 * 3, 3},
        {"P6 short by one byte", "P6\n4 3\n255\n", 4 * 3 * 3, 1},
        {"P6 of one pixel short by one byte", "P6\n1 1\n255\n", 3, 1},
        {"P5 short by one byte", "P5\n4 3\n255\n", 4 * 3, 1},
    };
    std::string px = txtest::pattern(4, 3, 3);
    for (const Case& c : cases) {
        std::string text = c.header + px.substr(0, c.need - c.short_by);
        std::vector<uint8_t> exact(text.begin(), text.end());
        EXPECT_EQ(pnmRead(exact.data(), static_cast<int32_t>(exact.size())), nullptr) << c.what;
        EXPECT_EQ(SYS_GetError(), ERR_TX_SHORT_DATA) << c.what;
        EXPECT_EQ(txLoad(put("short.pnm", text).c_str()), nullptr) << c.what;
        EXPECT_EQ(SYS_GetError(), ERR_TX_SHORT_DATA) << c.what;
        std::string whole_text = c.header + px.substr(0, c.need);
        std::vector<uint8_t> whole(whole_text.begin(), whole_text.end());
        Owned b(pnmRead(whole.data(), static_cast<int32_t>(whole.size())));
        ASSERT_TRUE(b) << c.what;
        EXPECT_EQ(b->sizes[0], static_cast<int32_t>(c.need)) << c.what;
    }
}

// netpbm's reading of a file's first image, written back with a plain header ("P6\n7 5\n255\n"
// and the samples), or "" when it refuses the file or is not installed.
std::string netpbm_decode(const std::string& file) {
    if (access("/usr/bin/pamflip", X_OK) != 0) return "";
    vxtest::CommandResult r = vxtest::run_command("/usr/bin/pamflip -null < " + file + " 2>/dev/null");
    return r.code == 0 ? r.out : "";
}

// netpbm and ImageMagick end a comment at a carriage return too and read on after it as header.
// A comment holding one before its line's end is refused, since reading on to the line feed gives
// another header (another depth, size or pixel offset: the rows refused here show that netpbm
// and ImageMagick read something else than the line reading would); one right before the line
// feed reads as both of them read it.
TEST_F(FilterTest, PnmCommentEndedByCarriageReturn) {
    REQUIRE_CONVERT();
    if (access("/usr/bin/pamflip", X_OK) != 0) GTEST_SKIP() << "netpbm's pamflip is not installed";
    std::string samples = txtest::pattern(7, 5, 6);  // enough for any reading below, 16-bit 4 x 3 too
    struct Case {
        const char* what;
        const char* header;  // between the magic line and the samples
        int width, height;   // of the line reading
        bool loads;
    } cases[] = {
        {"maximum 65535 after the size line's comment", "4 3 #x\r65535\n255\n", 4, 3, false},
        {"maximum 255 after the size line's comment", "7 5 #c\r255\n255\n", 7, 5, false},
        {"size and maximum after a comment line's CR", "#c\r7 5 255\n7 5\n255\n", 7, 5, false},
        {"maximum after a comment line's CR", "7 5\n#c\r255\n255\n", 7, 5, false},
        {"size line's comment ended by CR LF", "7 5 #c\r\n255\n", 7, 5, true},
        {"comment line ended by CR LF", "#c\r\n7 5\n255\n", 7, 5, true},
        {"size line ended by CR LF", "7 5\r\n255\n", 7, 5, true},
    };
    txOptions(TX_ORDER, 1);
    for (const char* magic : {"P5\n", "P6\n"}) {
        bool grey = magic[1] == '5';
        for (const Case& c : cases) {
            std::string header = magic + std::string(c.header);
            std::string name = put(grey ? "cr.pgm" : "cr.ppm", header + samples);
            std::string line_pixels =
                samples.substr(0, static_cast<size_t>(c.width) * c.height * (grey ? 1 : 3));
            std::string netpbm = netpbm_decode(name);
            std::string magick = oracle(name + "[0]", grey ? "gray" : "rgb", dir);
            ASSERT_FALSE(netpbm.empty()) << magic << c.what << ": netpbm refuses the file";
            Owned b(txLoad(name.c_str()));
            EXPECT_EQ(static_cast<bool>(b), c.loads) << magic << c.what;
            EXPECT_EQ(SYS_GetError(), c.loads ? 0 : ERR_TX_NO_FILTER) << magic << c.what;
            std::string plain =
                std::string(magic) + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
            if (c.loads) {
                EXPECT_EQ(level0(b.b), line_pixels) << magic << c.what;
                EXPECT_EQ(netpbm, plain + line_pixels) << magic << c.what;
                EXPECT_EQ(magick, line_pixels) << magic << c.what;
            } else {
                EXPECT_NE(netpbm, plain + line_pixels) << magic << c.what;
                EXPECT_NE(magick, line_pixels) << magic << c.what;
            }
        }
    }
}

}  // namespace
