// Helpers shared by the texture-loader tests: option reset, ImageMagick fixtures and oracles.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "tests/support/child.h"

namespace txtest {

// The loader's options back at their start values, default callbacks, no error.
inline void reset_loader() {
    txInit(nullptr);
    const int32_t start[][2] = {{TX_MODE, 1},          {TX_VERBOSE, 0},         {TX_QUALITY, 0},      {TX_ORDER, 0},
                                {TX_FLIP, 0},          {TX_JPEG_BASELINE, 1},   {TX_JPEG_PROGRESSIVE, 1},
                                {TX_JPEG_OPTIMIZE, 100}, {TX_JPEG_SMOOTHING, 0}, {TX_JPEG_QUALITY, 75},
                                {TX_PNG_LEVEL, 9},     {TX_DXT1, 0},            {TX_DXT3, 0},         {TX_DXT5, 0}};
    for (auto& o : start) txOptions(o[0], o[1]);
    SYS_ClearError();
}

// ImageMagick's convert, called by its real path (empty when it is missing).
inline std::string convert_tool() { return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : ""; }

inline bool convert(const std::string& args) {
    std::string tool = convert_tool();
    return !tool.empty() && std::system((tool + " " + args + " 2>/dev/null").c_str()) == 0;
}

#define REQUIRE_CONVERT() \
    if (txtest::convert_tool().empty()) GTEST_SKIP() << "ImageMagick's convert is not installed"

// Deterministic pixels: every byte differs from its neighbours.
inline std::string pattern(int w, int h, int channels, int seed = 0) {
    std::string s(static_cast<size_t>(w) * h * channels, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 37 + (i / 7) * 11 + seed * 101) & 0xFF);
    return s;
}

inline std::string ppm(int w, int h, const std::string& rgb) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + rgb;
}
inline std::string pgm(int w, int h, const std::string& grey) {
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + grey;
}

inline std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }

// Largest difference of two byte strings of the same length (256 when the lengths differ).
inline int max_difference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
    return most;
}

// ImageMagick's decode of a file as raw bytes in the given map ("rgb", "rgba", "gray"), with its
// orientation applied: it keeps a TGA's rows as stored and records the origin apart.
inline std::string oracle(const std::string& file, const std::string& map, const std::string& dir) {
    std::string raw = dir + "/oracle.raw";
    if (!convert(file + " -auto-orient -depth 8 " + map + ":" + raw)) return "<convert failed>";
    return vxtest::read_file(raw);
}

// The texels a texture of the file should hold, read back as GL_RGBA (or GL_LUMINANCE_ALPHA
// when grey): ImageMagick's decode, its 16-bit samples (wide) taken to the nearest 8-bit value.
inline std::string texels_of(const std::string& file, bool wide, bool grey) {
    std::string want = oracle(file, "rgba", ".");
    if (wide) {
        if (!convert(file + " -depth 16 -endian MSB rgba:wide.raw")) return "<convert failed>";
        std::string samples = vxtest::read_file("wide.raw");
        want.clear();
        for (size_t i = 0; i + 1 < samples.size(); i += 2) {
            unsigned v = static_cast<uint8_t>(samples[i]) * 256u + static_cast<uint8_t>(samples[i + 1]);
            want += static_cast<char>((v * 255 + 32767) / 65535);
        }
    }
    if (grey) {
        std::string la;
        for (size_t i = 0; i < want.size(); i += 4) la += {want[i], want[i + 3]};
        want = la;
    }
    return want;
}

inline std::string level0(const txBitmap* b) {
    return b && b->data[0] ? std::string(reinterpret_cast<const char*>(b->data[0]), b->sizes[0]) : std::string();
}

// Frees the bitmap when the test ends.
struct Owned {
    txBitmap* b = nullptr;
    explicit Owned(txBitmap* bitmap) : b(bitmap) {}
    ~Owned() {
        if (b) txFree(&b);
    }
    txBitmap* operator->() const { return b; }
    explicit operator bool() const { return b != nullptr; }
};

// A test with the loader reset and a fresh temporary directory.
class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        reset_loader();
        dir = vxtest::temp_dir();
    }
    void TearDown() override {
        reset_loader();
        std::system(("rm -rf " + dir).c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string put(const std::string& name, const std::string& bytes) const {
        vxtest::write_file(path(name), bytes);
        return path(name);
    }
    std::string dir;
};

}  // namespace txtest
