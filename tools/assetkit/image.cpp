/*
 * Holds 8-bit pixels in row-major order and converts them to and from 0..1 float colours. set and
 * blend clamp and round each channel to a byte, get divides it back, and blend reads the stored
 * pixel through get before writing through set. Seamless noise hashes integer lattice corners
 * wrapped by a period and smooths between them; the fractal sum doubles frequency and period
 * together so every octave still tiles. Each of the three writers builds the whole encoded file in
 * memory and passes it to write_file in one call.
 */
#include "tools/assetkit/image.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/assetkit/output.h"

namespace assetkit {

namespace {

// Clamping before scaling makes out-of-range colours saturate instead of wrapping; nearbyint then
// rounds to nearest, so 0.5 gives 127.5 and is stored as 128.
uint8_t to_byte(float v) {
    float c = std::clamp(v, 0.0f, 1.0f) * 255.0f;
    return static_cast<uint8_t>(std::nearbyint(c));
}

// Lets a writer set the reason and fail in one return; why may be null when the caller wants no
// reason.
bool refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

// Smoothstep 3t² - 2t³ has zero slope at t = 0 and t = 1, so interpolated noise shows no creases
// at cell edges; t = 0.5 maps to 0.5.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// The double modulo also wraps negative corners, for example x = -1 with px = 4 gives 3, so the
// corner at px hashes like corner 0 and the noise tiles. The low 24 bits divided by 2^24 - 1 give
// a value in 0..1 inclusive.
float lattice(int x, int y, int px, int py, uint32_t seed) {
    x = ((x % px) + px) % px;
    y = ((y % py) + py) % py;
    uint32_t h = hash32(static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ seed);
    return static_cast<float>(h & 0xFFFFFF) / 16777215.0f;
}

}  // namespace

Rgba rgb255(int r, int g, int b, int a) { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

Rgba mix(const Rgba& x, const Rgba& y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// w is widened to size_t before the products, so the byte count is not computed in int; the buffer
// starts zero-filled.
Image::Image(int w, int h, int ch)
    : width(w), height(h), channels(ch), pixels(static_cast<size_t>(w) * h * ch) {}

// There is no bounds check here, so x and y must lie inside the image. Grey is copied into r, g
// and b, and a 3-channel image reports alpha 1.
Rgba Image::get(int x, int y) const {
    const uint8_t* p = at(x, y);
    if (channels == 1) return {p[0] / 255.0f, p[0] / 255.0f, p[0] / 255.0f, 1.0f};
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, channels == 4 ? p[3] / 255.0f : 1.0f};
}

void Image::set(int x, int y, const Rgba& c) {
    // Writes outside the image are dropped, which lets the drawing routines clip just by calling
    // set. Grey stores only r, and 3 channels drop alpha.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = at(x, y);
    if (channels == 1) {
        p[0] = to_byte(c.r);
        return;
    }
    p[0] = to_byte(c.r);
    p[1] = to_byte(c.g);
    p[2] = to_byte(c.b);
    if (channels == 4) p[3] = to_byte(c.a);
}

void Image::blend(int x, int y, const Rgba& c, float coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // The effective alpha a = c.a × coverage moves the colour toward c by a and the stored alpha
    // toward 1 by a. For example, d.a = 0.5 with a = 0.5 gives 0.75.
    float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
    Rgba d = get(x, y);
    Rgba out = {d.r + (c.r - d.r) * a, d.g + (c.g - d.g) * a, d.b + (c.b - d.b) * a, d.a + (1.0f - d.a) * a};
    set(x, y, out);
}

void Image::fill(const Rgba& c) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) set(x, y, c);
}

void Image::fill_rect(int x0, int y0, int x1, int y1, const Rgba& c, float coverage) {
    // The rectangle is half-open, [x0, x1) by [y0, y1), and clipped to the image; it is empty when
    // x1 <= x0 or y1 <= y0.
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) blend(x, y, c, coverage);
}

// Both loops write the corners, which is harmless. On a 3-channel image only the black colour is
// stored, because set drops alpha.
void Image::clear_margin() {
    for (int x = 0; x < width; ++x) {
        set(x, 0, {0, 0, 0, 0});
        set(x, height - 1, {0, 0, 0, 0});
    }
    for (int y = 0; y < height; ++y) {
        set(0, y, {0, 0, 0, 0});
        set(width - 1, y, {0, 0, 0, 0});
    }
}

// Each xor-shift and each multiply by an odd constant is invertible on 32 bits, so the whole mix
// maps distinct inputs to distinct outputs while spreading every input bit over the result.
uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

float periodic_noise(float x, float y, int period_x, int period_y, uint32_t seed) {
    // floor rather than a cast keeps negative inputs in the right cell: x = -0.3 gives cell -1 and
    // fraction 0.7. The result is bilinear between the four corners, so it stays in 0..1.
    int ix = static_cast<int>(std::floor(x));
    int iy = static_cast<int>(std::floor(y));
    float fx = smooth(x - ix);
    float fy = smooth(y - iy);
    float a = lattice(ix, iy, period_x, period_y, seed);
    float b = lattice(ix + 1, iy, period_x, period_y, seed);
    float c = lattice(ix, iy + 1, period_x, period_y, seed);
    float d = lattice(ix + 1, iy + 1, period_x, period_y, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

float periodic_fbm(float x, float y, int period_x, int period_y, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Doubling x and the period keeps their ratio, so each octave still repeats over the same
        // span; the per-octave seed offset keeps octaves from repeating one pattern. Dividing by
        // norm keeps the sum in 0..1: with 3 octaves, norm = 0.875.
        sum += amp * periodic_noise(x, y, period_x, period_y, seed + static_cast<uint32_t>(o) * 1013u);
        norm += amp;
        x *= 2;
        y *= 2;
        period_x *= 2;
        period_y *= 2;
        amp *= 0.5f;
    }
    return sum / norm;
}

bool write_tga(const std::string& path, const Image& img, std::string* why) {
    if (img.channels != 1 && img.channels != 3 && img.channels != 4)
        return refuse(why, "a channel count the form cannot hold");
    // All 18 header bytes start at zero, so the ID length and colour map fields are empty and
    // pixel data follows directly. Byte 2 is the image type (3 grey, 2 true colour), bytes 12 to
    // 15 hold width and height low byte first, and byte 16 is bits per pixel.
    std::vector<uint8_t> bytes(18);
    bytes[2] = img.channels == 1 ? 3 : 2;
    bytes[12] = static_cast<uint8_t>(img.width & 0xFF);
    bytes[13] = static_cast<uint8_t>(img.width >> 8);
    bytes[14] = static_cast<uint8_t>(img.height & 0xFF);
    bytes[15] = static_cast<uint8_t>(img.height >> 8);
    bytes[16] = static_cast<uint8_t>(img.channels * 8);
    bytes[17] = static_cast<uint8_t>(0x20 | (img.channels == 4 ? 8 : 0));  // top-left origin, alpha bits
    bytes.reserve(bytes.size() + static_cast<size_t>(img.width) * img.height * img.channels);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.at(x, y);
            if (img.channels == 1) {
                bytes.push_back(p[0]);
            } else {
                // TGA stores colour as blue, green, red, so the channels are reversed.
                bytes.insert(bytes.end(), {p[2], p[1], p[0]});
                if (img.channels == 4) bytes.push_back(p[3]);
            }
        }
    }
    return write_file(path, bytes.data(), bytes.size(), why);
}

bool write_jpeg(const std::string& path, const Image& img, int quality, std::string* why) {
    if (img.channels != 1 && img.channels != 3) return refuse(why, "a channel count the form cannot hold");
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows the output buffer itself; encoded and size are valid only after
    // jpeg_finish_compress, and the buffer is released with free.
    jpeg_mem_dest(&cinfo, &encoded, &size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = img.channels;
    cinfo.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set first, and the
    // quality call must come after it because the defaults reset the quantisation tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are passed straight from the pixel buffer because its interleaved grey or RGB
        // layout is what libjpeg expects; const_cast is needed only because JSAMPROW is not const.
        JSAMPROW row = const_cast<JSAMPROW>(img.at(0, static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bool ok = write_file(path, encoded, size, why);
    free(encoded);
    return ok;
}

namespace {

// The io pointer is the byte vector given to png_set_write_fn, so libpng's output accumulates in
// memory.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// Nothing is buffered outside the vector, so flushing has nothing to do.
void no_flush(png_structp) {}

}  // namespace

bool write_png(const std::string& path, const Image& img, std::string* why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return refuse(why, "libpng failed");
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> bytes;
    // libpng reports errors by longjmp back to this setjmp, which then returns nonzero; both
    // structs are then destroyed and the writer fails.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return refuse(why, "libpng failed");
    }
    png_set_write_fn(png, &bytes, append_png_bytes, no_flush);
    // Any channel count other than 1 or 3 is written as RGBA.
    int type = img.channels == 1   ? PNG_COLOR_TYPE_GRAY
               : img.channels == 3 ? PNG_COLOR_TYPE_RGB
                                   : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y) png_write_row(png, img.at(0, y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return write_file(path, bytes.data(), bytes.size(), why);
}

}  // namespace assetkit
