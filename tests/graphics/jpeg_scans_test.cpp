// A frame in several scans is decoded only while its work stays bounded by its bytes: a frame of
// more scans than any encoder writes, or whose scans visit more blocks than its bytes allow, is
// refused (1002) before the scans are decoded; the progressive files of libjpeg's own tools, of
// every ordinary kind and with successive approximation over three components, still load as
// djpeg decodes them.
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

// Built byte by byte: one DC scan, then AC scans of end-of-band runs over every block.
TEST_F(JpegScans, ManyScanFrameIsRefusedWithinItsBounds) {
    struct Row {
        const char* what;
        int width, height, ac_scans;
        bool loads;
    } rows[] = {
        {"100 scans of a small frame: the most taken", 64, 64, 99, true},
        {"101 scans of a small frame: over the scan limit", 64, 64, 100, false},
        {"thousands of scans of a small frame", 64, 64, 5000, false},
        {"thousands of scans of a 2048 x 2048 frame", 2048, 2048, 3000, false},
        {"21 scans of a 2048 x 2048 frame: within the visits its bytes allow", 2048, 2048, 20, true},
        {"91 scans of a 2048 x 2048 frame: more visits than its bytes allow", 2048, 2048, 90, false},
    };
    for (const Row& r : rows) {
        std::string jpg = many_scan_jpeg(r.width, r.height, r.ac_scans);
        std::string pixels;
        int32_t code = read_code(jpg, &pixels);
        if (r.loads) {
            EXPECT_EQ(code, 0) << r.what;
            EXPECT_EQ(pixels, libjpeg_decode(jpg)) << r.what;
            EXPECT_EQ(pixels, std::string(static_cast<size_t>(r.width) * r.height, '\x80')) << r.what;
        } else {
            EXPECT_EQ(code, ERR_TX_SHORT_DATA) << r.what;
        }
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

}  // namespace
