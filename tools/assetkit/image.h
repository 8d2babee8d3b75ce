// Pictures made by the asset kit: an 8-bit image with 1, 3 or 4 channels, rows top first, and
// the writers for the two file forms the show reads (uncompressed TGA and baseline JPEG).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetkit {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;  // 0..1
};

Rgba rgb255(int r, int g, int b, int a = 255);
Rgba mix(const Rgba& x, const Rgba& y, float t);

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 grey, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels;

    Image() = default;
    Image(int w, int h, int ch);
    uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
    const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
    Rgba get(int x, int y) const;
    void set(int x, int y, const Rgba& c);
    // Source-over blend of c (its alpha times coverage) onto the pixel; alpha accumulates too.
    void blend(int x, int y, const Rgba& c, float coverage = 1.0f);
    void fill(const Rgba& c);
    void fill_rect(int x0, int y0, int x1, int y1, const Rgba& c, float coverage = 1.0f);
    // Clears the outermost ring of pixels to transparent black (plates drawn with GL_CLAMP).
    void clear_margin();
};

// Periodic value noise on a torus: period px by py cells; fractal sums over octaves stay seamless.
float periodic_noise(float x, float y, int period_x, int period_y, uint32_t seed);
float periodic_fbm(float x, float y, int period_x, int period_y, int octaves, uint32_t seed);
uint32_t hash32(uint32_t x);

// Writes an uncompressed TGA: type 2 (24 or 32 bit, BGR(A) order) or type 3 (8-bit grey),
// top-left origin. Returns false when the file cannot be written, with the reason in why when
// given. Each writer replaces the file whole (write_file), so a failure leaves no cut file.
bool write_tga(const std::string& path, const Image& img, std::string* why = nullptr);
// Writes a baseline JPEG of a grey or RGB image through libjpeg.
bool write_jpeg(const std::string& path, const Image& img, int quality, std::string* why = nullptr);
// Writes an 8-bit PNG (grey, RGB or RGBA) through libpng.
bool write_png(const std::string& path, const Image& img, std::string* why = nullptr);

}  // namespace assetkit
