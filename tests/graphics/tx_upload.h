// What the texture manager uploads for a bitmap, in one form for comparisons.
#pragma once
#include <cstdint>
#include <string>

#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"

namespace txtest {

// Level 0 as the texture manager hands it to OpenGL, taken to R, G, B, A bytes per pixel (grey
// repeated, alpha 255 where the upload has none); "<no upload>" when there is none.
inline std::string upload_rgba(const txBitmap* b) {
    tm_pixels_t p;
    if (!b || !tm_level_pixels(b, 0, b->width, b->height, p)) return "<no upload>";
    std::string out;
    int64_t pixels = int64_t{b->width} * b->height;
    out.reserve(static_cast<size_t>(pixels * 4));
    for (int64_t i = 0; i < pixels; ++i) {
        const uint8_t* s = p.data + i * p.components;
        uint8_t r = s[0], g = s[0], bl = s[0], a = 255;
        switch (p.format) {
            case GL_LUMINANCE_ALPHA:
                a = s[1];
                break;
            case GL_RGB:
                g = s[1], bl = s[2];
                break;
            case GL_RGBA:
                g = s[1], bl = s[2], a = s[3];
                break;
            case GL_BGR:
                r = s[2], g = s[1], bl = s[0];
                break;
            case GL_BGRA:
                r = s[2], g = s[1], bl = s[0], a = s[3];
                break;
            default:
                break;
        }
        out += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(bl), static_cast<char>(a)};
    }
    return out;
}

// R, G, B, A rows of the given width in the other vertical order.
inline std::string flipped_rows(const std::string& rgba, int32_t width) {
    size_t row = static_cast<size_t>(width) * 4;
    std::string out;
    for (size_t at = rgba.size(); at >= row; at -= row) out += rgba.substr(at - row, row);
    return out;
}

}  // namespace txtest
