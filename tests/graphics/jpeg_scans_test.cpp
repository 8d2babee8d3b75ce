// A frame in several scans is decoded only while its work, counted as libjpeg spends it, stays
// within what the costliest scan script of an encoder takes on that frame: a frame of more scans
// than any encoder writes, or whose scans refine its coefficients more often than any encoder
// does, is refused (1002) before the scan beyond the budget is decoded; the files cjpeg, jpegtran
// and ImageMagick write, with their own scripts and at every size, load as djpeg decodes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_jpeg.h"
#include "tests/graphics/jpeg_many_scans.h"
#include "tests/graphics/libjpeg_file.h"
#include "tests/graphics/tx_support.h"

using namespace txtest;

namespace {

using JpegScans = txtest::Loader;

int32_t read_code(const std::string& bytes, std::string* pixels) {
    txBitmap* b =
        jpegRead(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    int32_t code = b ? 0 : SYS_GetError();
    *pixels = level0(b);
    if (b) txFree(&b);
    return code;
}

// A scan script of one DC scan, a first scan of AC coefficients 1 to 63 with point transform
// `levels`, then `refinements` refinement scans taking every bit position from `levels` down to 0
// in turn, each position's bands splitting 1-63 as evenly as the count allows. With 98 refinements
// it is the costliest script of 100 scans for a grey frame: the most scans, each a refinement,
// and every coefficient refined `levels` times.
std::vector<ScanStep> costliest_script(int levels, int refinements) {
    std::vector<ScanStep> scans{{0, 0, 0, 0}, {1, 63, 0, levels}};
    for (int level = levels, left = refinements; level > 0; --level) {
        int bands = left / level;
        left -= bands;
        for (int b = 0; b < bands; ++b)
            scans.push_back({1 + 63 * b / bands, 63 * (b + 1) / bands, level, level - 1});
    }
    return scans;
}

// One DC scan, then AC scans of 1-63 that are refinements but for a first scan of point transform
// 13 every 14 scans: within every rule libjpeg's decoder keeps, each scan walking every
// coefficient of every block.
std::vector<ScanStep> refinement_cycles(int ac_scans) {
    std::vector<ScanStep> scans{{0, 0, 0, 0}};
    for (int i = 0; i < ac_scans; ++i) {
        int level = 13 - i % 14;
        scans.push_back(level == 13 ? ScanStep{1, 63, 0, 13} : ScanStep{1, 63, level + 1, level});
    }
    return scans;
}

std::vector<ScanStep> first_scans(int ac_scans) {
    std::vector<ScanStep> scans{{0, 0, 0, 0}};
    scans.resize(static_cast<size_t>(ac_scans) + 1, ScanStep{1, 63, 0, 0});
    return scans;
}

// Built byte by byte: scan scripts of end-of-band runs over every block of a grey frame. The most
// work any of them may take is what the costliest script within the JPEG standard's limits takes,
// about twice the 100 first scans an encoder may write.
TEST_F(JpegScans, ManyScanFrameIsRefusedWithinItsWork) {
    struct Row {
        const char* what;
        int width, height;
        std::vector<ScanStep> scans;
        bool loads;
    } rows[] = {
        {"100 scans of a small frame: the most taken", 64, 64, first_scans(99), true},
        {"101 scans of a small frame: over the scan limit", 64, 64, first_scans(100), false},
        {"thousands of scans of a small frame", 64, 64, first_scans(5000), false},
        {"thousands of scans of a 2048 x 2048 frame", 2048, 2048, first_scans(3000), false},
        {"100 first scans of a 2048 x 2048 frame: as many as an encoder writes", 2048, 2048, first_scans(99),
         true},
        {"the costliest script within the JPEG standard's limits: 100 scans, refinements of 13 bits", 1024,
         1024, costliest_script(13, 98), true},
        {"99 AC scans, nearly all refinements of 1-63, on a grey 1024 x 1024 frame", 1024, 1024,
         refinement_cycles(99), false},
        {"the same on a small frame", 64, 64, refinement_cycles(99), false},
    };
    for (const Row& r : rows) {
        std::string jpg = scripted_jpeg(r.width, r.height, r.scans);
        std::string pixels;
        int32_t code = read_code(jpg, &pixels);
        const jpegWork work = jpegScanWork();
        if (r.loads) {
            EXPECT_EQ(code, 0) << r.what;
            EXPECT_EQ(pixels, libjpeg_decode(jpg)) << r.what;
            EXPECT_EQ(pixels, std::string(static_cast<size_t>(r.width) * r.height, '\x80')) << r.what;
        } else {
            EXPECT_EQ(code, ERR_TX_SHORT_DATA) << r.what;
        }
        // Whether it loads or not, the work taken stays within about twice that of the 100 first
        // scans an encoder may write on the frame.
        read_code(scripted_jpeg(r.width, r.height, first_scans(99)), &pixels);
        const jpegWork hundred_first_scans = jpegScanWork();
        EXPECT_GT(work.done, 0) << r.what;
        EXPECT_LE(work.done, work.allowed) << r.what;
        EXPECT_LE(work.done, hundred_first_scans.done * 21 / 10) << r.what;
    }
    // The loader passes the refusal on.
    put("glow.jpg", many_scan_jpeg(256, 256, 2000));
    EXPECT_EQ(txLoad(path("glow.jpg").c_str()), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_SHORT_DATA);
}

bool have_libjpeg_tools() {
    return access("/usr/bin/cjpeg", X_OK) == 0 && access("/usr/bin/jpegtran", X_OK) == 0 &&
           access("/usr/bin/djpeg", X_OK) == 0;
}

bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// The samples of a binary PGM or PPM as djpeg writes it.
std::string pnm_samples(const std::string& pnm) {
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < pnm.size(); ++fields) {
        while (at < pnm.size() && std::isspace(static_cast<unsigned char>(pnm[at]))) ++at;
        while (at < pnm.size() && !std::isspace(static_cast<unsigned char>(pnm[at]))) ++at;
    }
    return at < pnm.size() ? pnm.substr(at + 1) : "";
}

// Ordinary progressive files from libjpeg's tools, the flat pictures among them being the most
// block visits per byte a real file has: they load as djpeg decodes them.
TEST_F(JpegScans, ProgressiveFilesOfLibjpegsToolsLoadAsDjpegDecodes) {
    if (!have_libjpeg_tools()) GTEST_SKIP() << "libjpeg's cjpeg, jpegtran and djpeg are not installed";
    constexpr int w = 320, h = 240;
    const std::string noisy_rgb = txtest::pattern(w, h, 3), noisy_grey = txtest::pattern(w, h, 1, 3);
    const std::string flat_rgb(static_cast<size_t>(w) * h * 3, '\x60'),
        flat_grey(static_cast<size_t>(w) * h, '\xF0');
    auto ppm = [&](const std::string& pixels, int channels) {
        return std::string(channels == 3 ? "P6\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) +
               "\n255\n" + pixels;
    };
    // Successive approximation of every bit position over three components, each band apart:
    // more scans than any encoder's default script.
    std::string script = "0,1,2: 0-0, 0, 3;\n";
    for (int c = 0; c < 3; ++c)
        for (const char* band : {"1-5", "6-20", "21-63"})
            script += std::to_string(c) + ": " + band + ", 0, 3;\n";
    for (int bit = 3; bit > 0; --bit) {
        std::string bits = std::to_string(bit) + ", " + std::to_string(bit - 1) + ";\n";
        script += "0,1,2: 0-0, " + bits;
        for (int c = 0; c < 3; ++c) script += std::to_string(c) + ": 1-63, " + bits;
    }
    put("script.txt", script);
    struct Kind {
        const char* name;
        const std::string* pixels;
        int channels;
        std::string make;  // the command writing k.jpg from src.pnm (and b.jpg)
    } kinds[] = {
        {"cjpeg -progressive, 4:2:0", &noisy_rgb, 3, "cjpeg -quality 90 -progressive SRC > OUT"},
        {"cjpeg -progressive, 4:4:4", &noisy_rgb, 3, "cjpeg -quality 90 -sample 1x1 -progressive SRC > OUT"},
        {"cjpeg -progressive, grey", &noisy_grey, 1, "cjpeg -quality 90 -progressive SRC > OUT"},
        {"cjpeg -progressive, flat colour", &flat_rgb, 3, "cjpeg -progressive SRC > OUT"},
        {"cjpeg -progressive, flat grey", &flat_grey, 1, "cjpeg -progressive SRC > OUT"},
        {"jpegtran -progressive of a baseline file", &noisy_rgb, 3,
         "cjpeg -quality 80 SRC > BASE && jpegtran -progressive BASE > OUT"},
        {"jpegtran -progressive -restart 1 of a flat file", &flat_rgb, 3,
         "cjpeg SRC > BASE && jpegtran -progressive -restart 1 BASE > OUT"},
        {"cjpeg with successive approximation of three components", &noisy_rgb, 3,
         "cjpeg -quality 95 -sample 1x1 -scans SCRIPT SRC > OUT"},
        {"the same script on a flat picture", &flat_rgb, 3, "cjpeg -sample 1x1 -scans SCRIPT SRC > OUT"},
    };
    for (const Kind& k : kinds) {
        put("src.pnm", ppm(*k.pixels, k.channels));
        std::string command = k.make;
        for (auto [from, to] : {std::pair<std::string, std::string>{"SRC", path("src.pnm")},
                                {"OUT", path("k.jpg")},
                                {"BASE", path("b.jpg")},
                                {"SCRIPT", path("script.txt")}})
            for (size_t at; (at = command.find(from)) != std::string::npos;)
                command.replace(at, from.size(), to);
        ASSERT_TRUE(run(command)) << k.name;
        ASSERT_TRUE(run("djpeg -pnm " + path("k.jpg") + " > " + path("k.pnm"))) << k.name;
        std::string want = pnm_samples(vxtest::read_file(path("k.pnm")));
        ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * k.channels) << k.name;
        std::string pixels;
        EXPECT_EQ(read_code(vxtest::read_file(path("k.jpg")), &pixels), 0) << k.name;
        EXPECT_TRUE(pixels == want) << k.name;
    }
}

// A script for cjpeg and jpegtran's -scans, the scans given coding component `component`.
std::string script_text(const std::vector<ScanStep>& scans, const std::string& component = "0") {
    std::string text;
    for (const ScanStep& s : scans)
        text += component + ": " + std::to_string(s.Ss) + "-" + std::to_string(s.Se) + ", " +
                std::to_string(s.Ah) + ", " + std::to_string(s.Al) + ";\n";
    return text;
}

// Pictures of the fewest bits a block: one grey or colour all over, or a gradient across.
std::string flat(int w, int h, int channels) {
    return std::string(static_cast<size_t>(w) * h * channels, '\x5C');
}
std::string smooth(int w, int h, int channels) {
    std::string row;
    for (int x = 0; x < w; ++x) {
        const char v = static_cast<char>(x * 255 / (w - 1));
        row += channels == 1 ? std::string(1, v) : std::string{v, '\x5A', static_cast<char>(255 - v)};
    }
    std::string pixels;
    pixels.reserve(row.size() * h);
    for (int y = 0; y < h; ++y) pixels += row;
    return pixels;
}

// One coefficient a scan: 64 scans of a grey frame.
std::vector<ScanStep> one_coefficient_each() {
    std::vector<ScanStep> scans{{0, 0, 0, 0}};
    for (int k = 1; k < 64; ++k) scans.push_back({k, k, 0, 0});
    return scans;
}

// A file a tool writes from a picture of size x size.
struct ToolFile {
    const char* what;
    int size, channels;
    std::string (*picture)(int, int, int);
    std::string make;  // the command writing OUT from SRC (and BASE), in the test's folder
};

// Makes the file and reads it: it loads as djpeg decodes it.
void expect_loads_as_djpeg(const ToolFile& f, const std::string& dir) {
    vxtest::write_file(dir + "/src.pnm",
                       (f.channels == 1 ? pgm : ppm)(f.size, f.size, f.picture(f.size, f.size, f.channels)));
    std::string command = "cd " + dir + " && " + f.make;
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"SRC", "src.pnm"}, {"OUT", "k.jpg"}, {"BASE", "b.jpg"}})
        for (size_t at; (at = command.find(from)) != std::string::npos;) command.replace(at, from.size(), to);
    ASSERT_TRUE(run(command)) << f.what;
    ASSERT_TRUE(run("djpeg -pnm " + dir + "/k.jpg > " + dir + "/k.pnm")) << f.what;
    const std::string want = pnm_samples(vxtest::read_file(dir + "/k.pnm"));
    ASSERT_EQ(want.size(), static_cast<size_t>(f.size) * f.size * f.channels) << f.what;
    std::string pixels;
    EXPECT_EQ(read_code(vxtest::read_file(dir + "/k.jpg"), &pixels), 0) << f.what;
    EXPECT_TRUE(pixels == want) << f.what;
}

// The scripts of cjpeg and jpegtran that take the most scans and refinements, with the default
// progressive files of ImageMagick, on the pictures that cost the most work a byte: each loads as
// djpeg decodes it.
TEST_F(JpegScans, ScanScriptsOfTheCommonToolsLoad) {
    if (!have_libjpeg_tools()) GTEST_SKIP() << "libjpeg's cjpeg, jpegtran and djpeg are not installed";
    const std::vector<ScanStep> one_each = one_coefficient_each();
    put("one_grey.txt", script_text(one_each));
    // One luma coefficient a scan of a colour frame: 66 scans.
    put("one_luma.txt", "0,1,2: 0-0, 0, 0;\n" + script_text({one_each.begin() + 1, one_each.end()}) +
                            "1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n");
    // The costliest script libjpeg takes: 100 scans, every coefficient refined 10 times (the most
    // its encoder allows an 8-bit frame), in 98 refinement scans of the luma.
    put("costly_grey.txt", script_text(costliest_script(10, 98)));
    std::vector<ScanStep> luma = costliest_script(10, 96);
    put("costly_colour.txt",
        "0,1,2: 0-0, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n" + script_text({luma.begin() + 1, luma.end()}));
    const ToolFile files[] = {
        {"cjpeg, one coefficient a scan, flat grey", 2048, 1, flat, "cjpeg -scans one_grey.txt SRC > OUT"},
        {"cjpeg, one luma coefficient a scan, flat colour 4:2:0", 2048, 3, flat,
         "cjpeg -scans one_luma.txt SRC > OUT"},
        {"jpegtran, one luma coefficient a scan, smooth colour 4:2:0", 2048, 3, smooth,
         "cjpeg -quality 95 SRC > BASE && jpegtran -scans one_luma.txt BASE > OUT"},
        {"cjpeg, the costliest script, flat grey", 1024, 1, flat, "cjpeg -scans costly_grey.txt SRC > OUT"},
        {"cjpeg, the costliest script, smooth grey", 2048, 1, smooth,
         "cjpeg -quality 100 -scans costly_grey.txt SRC > OUT"},
        {"jpegtran, the costliest colour script, smooth colour 4:4:4", 1024, 3, smooth,
         "cjpeg -quality 95 -sample 1x1 SRC > BASE && jpegtran -scans costly_colour.txt BASE > OUT"},
        {"ImageMagick -interlace JPEG, flat colour", 2048, 3, flat,
         convert_tool().empty() ? "" : convert_tool() + " SRC -type TrueColor -interlace JPEG OUT"},
    };
    for (const ToolFile& f : files)
        if (!f.make.empty()) expect_loads_as_djpeg(f, dir);  // empty: ImageMagick is not installed
    // The loader takes them as the reader does.
    put("src.pnm", pgm(256, 256, flat(256, 256, 1)));
    ASSERT_TRUE(run("cd " + dir + " && cjpeg -scans costly_grey.txt src.pnm > k.jpg"));
    txBitmap* b = txLoad(path("k.jpg").c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(level0(b), libjpeg_decode(vxtest::read_file(path("k.jpg"))));
    txFree(&b);
}

// An 8192 x 8192 frame, flat grey in 33 scans (the first 31 coefficients one a scan, the rest in
// one): a few bits a block in all, as few bytes for its blocks as any file has.
TEST_F(JpegScans, ThirtyThreeScansOfAn8192Frame) {
    if (!have_libjpeg_tools()) GTEST_SKIP() << "libjpeg's cjpeg, jpegtran and djpeg are not installed";
    const std::vector<ScanStep> one_each = one_coefficient_each();
    put("33.txt", script_text({one_each.begin(), one_each.begin() + 32}) + "0: 32-63, 0, 0;\n");
    expect_loads_as_djpeg({"cjpeg, 33 scans, flat grey", 8192, 1, flat, "cjpeg -scans 33.txt SRC > OUT"},
                          dir);
}

}  // namespace
