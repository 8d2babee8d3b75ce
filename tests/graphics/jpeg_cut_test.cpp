// JPEG files cut inside their coded data, or before every component has been coded, are refused
// as short (1002), whatever follows the cut: a marker there makes the decoder only warn, or not
// even that, and fill the rest with grey. Files with no coded data missing (whole, stray bytes
// before a marker, a progressive file ending between two scans) read as ImageMagick and libjpeg
// decode them.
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

// Scan scripts: components in the scan, their indices, spectral band Ss..Se, bit positions Ah, Al.
const std::vector<jpeg_scan_info> kOneScanPerComponent = {
    {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
const std::vector<jpeg_scan_info> kLumaThenChroma = {{1, {0}, 0, 63, 0, 0}, {2, {1, 2}, 0, 63, 0, 0}};
const std::vector<jpeg_scan_info> kChromaThenLuma = {{2, {1, 2}, 0, 63, 0, 0}, {1, {0}, 0, 63, 0, 0}};
// Progressive, the first DC scan of each component a scan of its own.
const std::vector<jpeg_scan_info> kProgressiveDcApart = {
    {1, {0}, 0, 0, 0, 1},  {1, {1}, 0, 0, 0, 1},  {1, {2}, 0, 0, 0, 1},       {1, {0}, 1, 63, 0, 1},
    {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}, {3, {0, 1, 2}, 0, 0, 1, 0}, {1, {0}, 1, 63, 1, 0}};

int32_t read_code(const std::string& bytes, std::string* pixels) {
    txBitmap* b =
        jpegRead(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    int32_t code = b ? 0 : SYS_GetError();
    *pixels = level0(b);
    if (b) txFree(&b);
    return code;
}

// A frame in several scans, cut at each scan's start, inside it and at its end, then closed by
// nothing, an end marker, or a comment and an end marker: it loads only once every component has
// been coded (for a progressive frame: has had its first DC scan), and then as libjpeg decodes the
// same bytes; every other cut is refused as short.
TEST_F(JpegCut, FrameInSeveralScansLoadsOnlyWithEveryComponentCoded) {
    constexpr int w = 48, h = 40;
    const std::string pixels = txtest::pattern(w, h, 3);
    struct Kind {
        const char* name;
        LibjpegSettings settings;
        size_t whole_after;  // how many scans code every component
    };
    auto script = [](const std::vector<jpeg_scan_info>& scans, bool full_chroma) {
        LibjpegSettings s;
        s.scans = scans;
        s.full_chroma = full_chroma;
        return s;
    };
    LibjpegSettings progressive;
    progressive.simple_progression = true;
    const Kind kinds[] = {
        {"one scan per component, 4:2:0", script(kOneScanPerComponent, false), 3},
        {"one scan per component, 4:4:4", script(kOneScanPerComponent, true), 3},
        {"luma, then both chroma, 4:2:0", script(kLumaThenChroma, false), 2},
        {"both chroma, then luma, 4:4:4", script(kChromaThenLuma, true), 2},
        {"progressive, libjpeg's script, 4:2:0", progressive, 1},
        {"progressive, each first DC scan apart, 4:4:4", script(kProgressiveDcApart, true), 3},
    };
    const std::string tails[] = {"", "\xFF\xD9", std::string("\xFF\xFE\x00\x04xy\xFF\xD9", 8)};
    int loaded = 0, refused = 0;
    for (const Kind& k : kinds) {
        std::string jpg = libjpeg_file(pixels, w, h, 3, k.settings);
        auto scans = scan_data(jpg);
        ASSERT_GE(scans.size(), k.settings.scans.empty() ? 2 : k.settings.scans.size()) << k.name;
        for (size_t s = 0; s < scans.size(); ++s) {
            auto [begin, end] = scans[s];
            ASSERT_GT(end - begin, 4u) << k.name << ", scan " << s;
            struct Cut {
                size_t at;
                bool whole;  // every component coded before the cut
            } cuts[] = {{begin, false}, {(begin + end) / 2, false}, {end, s + 1 >= k.whole_after}};
            for (const Cut& cut : cuts)
                for (const std::string& tail : tails) {
                    std::string bytes = jpg.substr(0, cut.at) + tail;
                    std::string got;
                    int32_t code = read_code(bytes, &got);
                    std::string where = std::string(k.name) + ", scan " + std::to_string(s) + " cut at " +
                                        std::to_string(cut.at) + ", tail " + std::to_string(tail.size());
                    if (cut.whole && !tail.empty()) {
                        ASSERT_EQ(code, 0) << where;
                        std::string want = libjpeg_decode(bytes);
                        ASSERT_EQ(want.size(), size_t(w) * h * 3) << where;
                        EXPECT_EQ(max_difference(got, want), 0) << where;
                        ++loaded;
                    } else {
                        EXPECT_EQ(code, ERR_TX_SHORT_DATA) << where;
                        ++refused;
                    }
                }
        }
    }
    // Loads: the whole file and its end marker after a comment for each sequential kind; from
    // the first or third scan on for the progressive ones (ten scans, eight).
    EXPECT_EQ(loaded, 4 * 2 + 10 * 2 + 6 * 2);
    EXPECT_EQ(refused, 3 * 3 * (3 + 3 + 2 + 2 + 10 + 8) - loaded);
}

// Coded data that is damaged, not cut: the decoder would only warn and draw on.
TEST_F(JpegCut, DamagedCodedDataIsRefused) {
    constexpr int w = 48, h = 40;
    const std::string pixels = txtest::pattern(w, h, 3);
    std::string restarts = libjpeg_file(pixels, w, h, 3, 1);
    LibjpegSettings settings;
    settings.scans = kProgressiveDcApart;
    std::string progressive = libjpeg_file(pixels, w, h, 3, settings);
    auto scans = scan_data(progressive);
    ASSERT_EQ(scans.size(), kProgressiveDcApart.size());
    // The scan's marker and coded data taken out.
    auto without_scan = [&](size_t s) {
        size_t marker = progressive.rfind("\xFF\xDA", scans[s].first);
        return progressive.substr(0, marker) + progressive.substr(scans[s].second);
    };
    size_t second_restart = restarts.find("\xFF\xD1", scan_data(restarts).at(0).first);
    ASSERT_NE(second_restart, std::string::npos);
    std::string renumbered = restarts;  // restart 5 where restart 1 belongs
    renumbered[second_restart + 1] = '\xD5';
    const std::pair<const char*, std::string> rows[] = {
        {"a restart marker with the wrong number", renumbered},
        {"an AC refinement scan without its first scan", without_scan(3)},
        {"AC scans of a component without its first DC scan", without_scan(0)},
    };
    for (auto& [what, bytes] : rows) {
        std::string got;
        EXPECT_EQ(read_code(bytes, &got), ERR_TX_SHORT_DATA) << what;
    }
    // Undamaged, both load.
    std::string got;
    EXPECT_EQ(read_code(restarts, &got), 0);
    EXPECT_EQ(read_code(progressive, &got), 0);
}

}  // namespace
