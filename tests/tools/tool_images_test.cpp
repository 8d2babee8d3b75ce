// The checker and the preview judge a picture, and its "_a" companion, as the show's loader does:
// for every shape of every format, made by ImageMagick, cjpeg or by hand where no tool writes
// it, the tools' verdict and pixels are those of txLoad on the same folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/graphics/TL.h"
#include "tests/graphics/tx_support.h"
#include "tests/graphics/tx_upload.h"
#include "tests/support/child.h"
#include "tools/assetcheck/check.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 8, kH = 4;

// A TGA by hand: type 2 (24 or 32 bits), 3 (grey) or 1 (8-bit indices into a map of 256 entries
// of map_bits), with the descriptor's origin and direction bits as given.
std::string tga(int type, int bits, int descriptor, int map_bits = 0) {
    std::string h(18, '\0');
    h[2] = static_cast<char>(type);
    if (type == 1) {
        h[1] = 1;
        h[6] = 1;  // 256 entries
        h[7] = static_cast<char>(map_bits);
    }
    h[12] = kW, h[14] = kH;
    h[16] = static_cast<char>(bits);
    h[17] = static_cast<char>(descriptor | (bits == 32 ? 8 : 0));
    if (type == 1) h += txtest::pattern(256, 1, map_bits / 8, 3);
    return h + txtest::pattern(kW, kH, bits / 8, 1);
}

// The source every converted file is made from: colours and an alpha that differ pixel by pixel.
std::string source_pam() {
    return "P7\nWIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + txtest::pattern(kW, kH, 4, 2);
}

// R,G,B,A bytes of a picture the tools loaded (grey repeated, alpha 255 where it has none).
std::string rgba_of(const assetkit::Image& img) {
    std::string out;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.at(x, y);
            uint8_t r = p[0], g = img.channels >= 3 ? p[1] : p[0], b = img.channels >= 3 ? p[2] : p[0];
            uint8_t a = img.channels == 4 ? p[3] : 255;
            out += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), static_cast<char>(a)};
        }
    return out;
}

struct Shape {
    std::string what;
    std::string file;  // name under which it is made, by its extension
    std::string make;  // a convert or cjpeg command on "src", or "" for the bytes in `bytes`
    std::string bytes;
    bool loads;  // what the loader says of it, alone and as a companion
};

std::vector<Shape> shapes() {
    std::vector<Shape> s;
    for (int d : {0x00, 0x20, 0x10, 0x30}) {
        const std::string origin = std::string(d & 0x20 ? "top" : "bottom") + (d & 0x10 ? " right" : " left");
        s.push_back({"TGA 24-bit, " + origin, "p.tga", "", tga(2, 24, d), true});
        s.push_back({"TGA 32-bit, " + origin, "p.tga", "", tga(2, 32, d), true});
        s.push_back({"TGA grey, " + origin, "p.tga", "", tga(3, 8, d), true});
        s.push_back({"TGA colour-mapped (24-bit map), " + origin, "p.tga", "", tga(1, 8, d, 24), true});
        s.push_back({"TGA colour-mapped (32-bit map), " + origin, "p.tga", "", tga(1, 8, d, 32), true});
    }
    s.push_back({"TGA 16-bit", "p.tga", "", tga(2, 16, 0x20), false});
    s.push_back({"TGA run-length (ImageMagick)", "p.tga", "-compress RLE TGA:", "", false});
    s.push_back({"TGA of ImageMagick", "p.tga", "-compress none TGA:", "", true});
    s.push_back(
        {"TGA colour-mapped of ImageMagick", "p.tga", "-type Palette -compress none TGA:", "", false});
    s.push_back({"BMP 24-bit", "p.bmp", "-alpha off BMP3:", "", true});
    s.push_back({"BMP 8-bit paletted", "p.bmp", "-type Palette -compress none BMP3:", "", true});
    s.push_back({"BMP 8-bit run-length", "p.bmp", "-type Palette BMP3:", "", false});
    s.push_back({"BMP 32-bit", "p.bmp", "-define bmp:format=bmp3 -type TrueColorAlpha BMP3:", "", true});
    s.push_back({"PNG grey", "p.png", "-define png:color-type=0 -define png:bit-depth=8 PNG:", "", true});
    s.push_back(
        {"PNG grey and alpha", "p.png", "-define png:color-type=4 -define png:bit-depth=8 PNG:", "", true});
    s.push_back({"PNG paletted", "p.png", "PNG8:", "", true});
    s.push_back({"PNG RGB", "p.png", "PNG24:", "", true});
    s.push_back({"PNG RGBA", "p.png", "PNG32:", "", true});
    s.push_back({"PNG RGB 16-bit", "p.png", "PNG48:", "", true});
    s.push_back(
        {"PNG grey 2-bit", "p.png", "-colorspace gray -depth 2 -define png:color-type=0 PNG:", "", true});
    s.push_back({"PGM", "p.pgm", "-colorspace gray PGM:", "", true});
    s.push_back({"PPM", "p.ppm", "PPM:", "", true});
    s.push_back({"PPM 16-bit", "p.ppm", "-depth 16 PPM:", "", false});
    s.push_back({"JPEG baseline (cjpeg)", "p.jpg", "cjpeg", "", true});
    s.push_back({"JPEG progressive (cjpeg)", "p.jpg", "cjpeg -progressive", "", true});
    s.push_back({"JPEG grey (cjpeg)", "p.jpg", "cjpeg -grayscale", "", true});
    s.push_back({"JPEG cut (cjpeg)", "p.jpg", "cjpeg cut", "", false});
    s.push_back({"text", "p.txt", "", "no picture at all, only words that fill more than a header", false});
    return s;
}

// Makes the shape's bytes in dir; "" when its maker is missing.
std::string make(const Shape& shape, const std::string& dir) {
    if (shape.make.empty()) return shape.bytes;
    const std::string src = dir + "/src.pam", out = dir + "/made";
    vxtest::write_file(src, source_pam());
    if (shape.make.rfind("cjpeg", 0) == 0) {
        const std::string ppm = dir + "/src.ppm";
        if (!txtest::convert(src + " -alpha off PPM:" + ppm)) return "";
        std::string options = shape.make.substr(5);
        bool cut = options == " cut";
        if (cut) options.clear();
        if (std::system(("cjpeg" + options + " -outfile " + out + " " + ppm + " 2>/dev/null").c_str()) != 0)
            return "";
        std::string jpeg = vxtest::read_file(out);
        return cut ? jpeg.substr(0, jpeg.size() / 2) : jpeg;
    }
    if (!txtest::convert(src + " " + shape.make + out)) return "";
    return vxtest::read_file(out);
}

// The loader's word on a file of a folder: "loads <pixels>" or "refused <code>".
std::string loader_says(const std::string& path) {
    txtest::reset_loader();
    txOptions(TX_ORDER, 1);
    txBitmap* b = txLoad(path.c_str());
    int32_t code = SYS_GetError();
    std::string said = b ? "loads " + txtest::upload_rgba(b) : "refused " + std::to_string(code);
    if (b) txFree(&b);
    return said;
}

// The tools' word on the same file: "loads <pixels>" or "refused", with the file they blame.
std::string tools_say(const std::string& dir, const std::string& name, std::string& blamed) {
    assetcheck::Files files;
    assetcheck::Report report;
    assetcheck::read_directory(dir, files, report);
    assetkit::Image img;
    if (assetcheck::load_texture(files, name, img, report)) return "loads " + rgba_of(img);
    blamed = report.errors.empty() ? "" : report.errors.front().substr(0, report.errors.front().find(':'));
    return "refused";
}

TEST(ToolImages, ThePicturesAndCompanionsTheLoaderTakesAndNoOthers) {
    REQUIRE_CONVERT();
    if (std::system("command -v cjpeg >/dev/null") != 0) GTEST_SKIP() << "cjpeg is not installed";
    vxtest::ChildResult r = vxtest::run_child([&] {
        const std::string dir = fs::current_path().string();
        const std::string picture = tga(2, 24, 0x20);
        for (const Shape& shape : shapes()) {
            const std::string bytes = make(shape, dir);
            if (bytes.empty()) {
                std::printf("%s: cannot be made\n", shape.what.c_str());
                continue;
            }
            // Alone, under its own name; then as the companion of a 24-bit picture.
            for (bool companion : {false, true}) {
                const std::string rows = dir + "/rows";
                fs::remove_all(rows);
                fs::create_directory(rows);
                const std::string name = companion ? "c.tga" : shape.file;
                vxtest::write_file(rows + "/" + (companion ? "c_a.tga" : name), bytes);
                if (companion) vxtest::write_file(rows + "/c.tga", picture);
                std::string blamed;
                const std::string loader = loader_says(rows + "/" + name),
                                  tools = tools_say(rows, name, blamed);
                const bool loads = loader.rfind("loads", 0) == 0;
                const bool same =
                    loads ? tools == loader : tools == "refused" && blamed == (companion ? "c_a.tga" : name);
                std::printf(
                    "%s%s: %s, %s%s\n", shape.what.c_str(), companion ? " as a companion" : "",
                    loads == shape.loads ? "as expected" : "UNEXPECTED", same ? "same" : "DIFFERENT: ",
                    same ? "" : (loader.substr(0, 12) + " / " + tools.substr(0, 12) + " " + blamed).c_str());
            }
        }
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    size_t rows = 0;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1, ++rows) {
        const std::string line = r.out.substr(at, end - at);
        EXPECT_NE(line.find(": as expected, same"), std::string::npos) << line;
    }
    EXPECT_EQ(rows, 2 * shapes().size());
}

// A PNG or JPEG the library finds damaged is refused with code 5 (a decoding error, or no memory
// for it), as the loader's readers give it; the tools name it so, not as a want of memory alone.
TEST(ToolImages, ADamagedPngOrJpegIsNamedAsDamaged) {
    REQUIRE_CONVERT();
    vxtest::ChildResult r = vxtest::run_child([&] {
        const std::string dir = fs::current_path().string();
        vxtest::write_file(dir + "/src.pam", source_pam());
        if (!txtest::convert(dir + "/src.pam PNG24:" + dir + "/good.png") ||
            !txtest::convert(dir + "/src.pam -alpha off JPG:" + dir + "/good.jpg"))
            return 80;
        std::string png = vxtest::read_file(dir + "/good.png"), jpeg = vxtest::read_file(dir + "/good.jpg");
        png[29] = static_cast<char>(png[29] ^ 0x55);  // the header chunk's checksum
        size_t frame = jpeg.find("\xFF\xC0");
        if (frame == std::string::npos) return 81;
        jpeg[frame + 9] = 0;  // a frame of no components
        for (const auto& [name, bytes] :
             {std::pair{std::string("p.png"), png}, std::pair{std::string("p.jpg"), jpeg}}) {
            const std::string rows = dir + "/" + name + ".d";
            fs::create_directory(rows);
            vxtest::write_file(rows + "/" + name, bytes);
            std::string blamed;
            assetcheck::Files files;
            assetcheck::Report report;
            assetcheck::read_directory(rows, files, report);
            assetkit::Image img;
            assetcheck::load_texture(files, name, img, report);
            std::printf("%s|%s|%s\n", name.c_str(), loader_says(rows + "/" + name).c_str(),
                        report.errors.empty() ? "" : report.errors.front().c_str());
        }
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(
                  "p.png|refused 5|p.png: not a readable PNG: damaged, or no memory to decode it (code 5)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find(
            "p.jpg|refused 5|p.jpg: not a readable JPEG: damaged, or no memory to decode it (code 5)\n"),
        std::string::npos)
        << r.out;
}

#if defined(ASSETCHECK_PATH) && defined(PREVIEW_PATH) && defined(VX_ASSET_DIR) && \
    !defined(__SANITIZE_ADDRESS__)

// A large file at a texture's companion name that is no picture by its first bytes is refused as
// the loader refuses it (1000) and never read whole: under an address-space bound of a quarter of
// its size the tools name it so, not as a want of memory. (The plain build only: the sanitizer's
// own mappings make the bound meaningless.)
TEST(ToolImages, ANonPictureAtACompanionsNameIsNeverReadWhole) {
    const std::string base = vxtest::temp_dir(), assets = base + "/assets";
    ASSERT_EQ(vxtest::run_command("cp -r '" + std::string(VX_ASSET_DIR) + "' '" + assets + "'").code, 0);
    const std::string companion = assets + "/rover01_a.tga";
    ASSERT_EQ(vxtest::run_command("truncate -s 1000M '" + companion + "'").code, 0);
    vxtest::write_file(base + "/words", "no picture, only words");
    ASSERT_EQ(
        vxtest::run_command("dd if='" + base + "/words' of='" + companion + "' conv=notrunc 2>/dev/null")
            .code,
        0);
    const std::string runs[] = {
        "'" + std::string(ASSETCHECK_PATH) + "' '" + assets + "'",
        "'" + std::string(PREVIEW_PATH) + "' '" + assets + "' '" + base + "/pictures'"};
    for (const std::string& run : runs) {
        vxtest::CommandResult r = vxtest::run_command("ulimit -v 262144; " + run + " 2>&1");
        EXPECT_EQ(r.code, 1) << run << ":\n" << r.out;
        EXPECT_NE(r.out.find("rover01_a.tga: a format the loader does not read (code 1000)\n"),
                  std::string::npos)
            << run << ":\n"
            << r.out;
    }
}

#endif

}  // namespace
