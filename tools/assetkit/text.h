// Text drawn into kit images through FreeType from a TrueType file (DejaVu in the build).
#pragma once

#include <memory>
#include <string>

#include "tools/assetkit/image.h"

namespace assetkit {

class Typeface {
public:
    // Opens a TrueType file; ok() tells whether it could be read.
    explicit Typeface(const std::string& path);
    ~Typeface();
    Typeface(const Typeface&) = delete;
    Typeface& operator=(const Typeface&) = delete;
    bool ok() const;

    // Width in pixels of the text at the pixel size.
    int measure(const std::string& text, int size) const;
    // Draws ASCII text with its baseline at y, starting at x, blended in the colour.
    void draw(Image& img, const std::string& text, int x, int baseline, int size, const Rgba& colour) const;
    // Draws the text centred on cx with the baseline at y.
    void draw_centred(Image& img, const std::string& text, int cx, int baseline, int size,
                      const Rgba& colour) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace assetkit
