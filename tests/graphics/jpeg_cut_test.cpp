// JPEG files cut inside their coded data are refused as short (1002), whatever follows the cut: a
// marker there makes the decoder only warn and fill the rest with grey. Files with no coded data
// missing (whole, stray bytes before a marker, a progressive file ending between two scans) read
// as ImageMagick decodes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_jpeg.h"
#include "tests/graphics/libjpeg_file.h"
#include "tests/graphics/tx_support.h"

using namespace txtest;

namespace {

using JpegCut = txtest::Loader;

// The coded data of every scan: from the end of its SOS header to the marker that ends it
// (restart markers belong to the data).
std::vector<std::pair<size_t, size_t>> scan_data(const std::string& jpg) {
    std::vector<std::pair<size_t, size_t>> scans;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(jpg[i]); };
    size_t i = 2;
    while (i + 3 < jpg.size()) {
        if (byte(i) != 0xFF) return {};
        uint8_t marker = byte(i + 1);
        if (marker == 0xD9) break;
        size_t end = i + 2 + (byte(i + 2) << 8 | byte(i + 3));
        if (marker != 0xDA) {
            i = end;
            continue;
        }
        size_t j = end;
        while (j + 1 < jpg.size() &&
               !(byte(j) == 0xFF && byte(j + 1) != 0 && (byte(j + 1) < 0xD0 || byte(j + 1) > 0xD7)))
            ++j;
        scans.emplace_back(end, j);
        i = j;
    }
    return scans;
}

TEST_F(JpegCut, CutCodedDataIsRefusedAndWholeDataReadsAsImageMagickDecodes) {
    REQUIRE_CONVERT();
    constexpr int w = 96, h = 64;
    put("src.ppm", txtest::ppm(w, h, txtest::pattern(w, h, 3)));
    std::string grey_pixels = txtest::pattern(w, h, 1, 5);
    struct Kind {
        const char* name;
        const char* options;  // ImageMagick's; null: written by libjpeg with restart markers
        const char* map;
        int components;
    } kinds[] = {
        {"baseline 4:2:0", "-sampling-factor 2x2 -quality 90", "rgb", 3},
        {"progressive 4:2:0", "-interlace JPEG -sampling-factor 2x2 -quality 90", "rgb", 3},
        {"grey", "-colorspace gray -quality 90", "gray", 1},
        {"progressive grey", "-interlace JPEG -colorspace gray -quality 90", "gray", 1},
        {"4:4:4", "-sampling-factor 1x1 -quality 90", "rgb", 3},
        {"4:2:2", "-sampling-factor 2x1 -quality 90", "rgb", 3},
        {"restart markers, colour", nullptr, "rgb", 3},
        {"restart markers, grey", nullptr, "gray", 1},
    };
    // What follows the cut: nothing, the end-of-image marker, a comment segment and the end.
    const std::string tails[] = {"", "\xFF\xD9", std::string("\xFF\xFE\x00\x04xy\xFF\xD9", 8)};
    int refused_rows = 0, equal_rows = 0;
    for (const Kind& k : kinds) {
        std::string jpg;
        if (k.options) {
            ASSERT_TRUE(txtest::convert(path("src.ppm") + " " + k.options + " JPG:" + path("k.jpg")))
                << k.name;
            jpg = vxtest::read_file(path("k.jpg"));
        } else {
            jpg = k.components == 1 ? libjpeg_file(grey_pixels, w, h, 1, 2)
                                    : libjpeg_file(txtest::pattern(w, h, 3), w, h, 3, 2);
        }
        auto scans = scan_data(jpg);
        ASSERT_FALSE(scans.empty()) << k.name;
        std::vector<size_t> cuts;
        // Nine cuts: in the first, middle and last scan of a progressive file, spread over the one
        // scan of a sequential file.
        std::vector<size_t> picked = {0};
        if (scans.size() > 2) picked = {0, scans.size() / 2, scans.size() - 1};
        size_t per_scan = 9 / picked.size();
        for (size_t s : picked) {
            auto [begin, end] = scans[s];
            ASSERT_GT(end - begin, 2 * per_scan) << k.name;
            for (size_t i = 1; i <= per_scan; ++i) cuts.push_back(begin + (end - begin) * i / (per_scan + 1));
        }
        if (!k.options) {  // right before the second restart marker: the interval before it is whole
            size_t rst = jpg.find("\xFF\xD1", scans[0].first);
            ASSERT_NE(rst, std::string::npos);
            cuts.push_back(rst);
        }
        for (size_t cut : cuts)
            for (const std::string& tail : tails) {
                std::string bytes = jpg.substr(0, cut) + tail;
                txBitmap* b = jpegRead(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<int32_t>(bytes.size()));
                int32_t code = SYS_GetError();
                EXPECT_EQ(b, nullptr)
                    << k.name << " cut at " << cut << " of " << jpg.size() << ", tail " << tail.size();
                EXPECT_EQ(code, ERR_TX_SHORT_DATA) << k.name << " cut at " << cut << ", tail " << tail.size();
                if (b) txFree(&b);
                ++refused_rows;
            }
        // No coded data missing.
        std::vector<std::pair<std::string, std::string>> whole = {
            {"whole", jpg},
            {"stray bytes before the end marker",
             jpg.substr(0, jpg.size() - 2) + "\x12\x34\x56" + "\xFF\xD9"},
        };
        if (scans.size() > 2) {
            size_t between = scans[scans.size() / 2].second;  // the marker after a whole scan
            whole.emplace_back("progressive, ends between two scans", jpg.substr(0, between) + "\xFF\xD9");
        }
        for (auto& [what, bytes] : whole) {
            put("whole.jpg", bytes);
            std::string want = oracle(path("whole.jpg"), k.map, dir);
            Owned b(txLoad(path("whole.jpg").c_str()));
            ASSERT_TRUE(b) << k.name << ", " << what << ": error " << SYS_GetError();
            EXPECT_EQ(b->bits, 8 * k.components) << k.name << ", " << what;
            if (k.components == 3) txSwapRB(b.b);  // the loader hands B, G, R by default
            EXPECT_LE(max_difference(level0(b.b), want), 2) << k.name << ", " << what;
            ++equal_rows;
        }
    }
    EXPECT_EQ(refused_rows, 8 * 9 * 3 + 2 * 3);
    EXPECT_EQ(equal_rows, 8 * 2 + 2);  // two progressive kinds end between scans
    // The loader passes the refusal on.
    ASSERT_TRUE(txtest::convert(path("src.ppm") + " -quality 90 JPG:" + path("a.jpg")));
    std::string jpg = vxtest::read_file(path("a.jpg"));
    put("cut.jpg", jpg.substr(0, jpg.size() / 2) + "\xFF\xD9");
    EXPECT_EQ(txLoad(path("cut.jpg").c_str()), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_TX_SHORT_DATA);
}

}  // namespace
