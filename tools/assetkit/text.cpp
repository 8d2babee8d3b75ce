/*
 * Keeps the FreeType library and face behind Typeface's Impl, so the header needs no FreeType
 * types. measure and draw each set the pixel size before loading glyphs, so calls at different
 * sizes can alternate. Both read the text byte by byte as character codes and skip any glyph that
 * fails to load, and draw_centred measures first, then draws from half the width left of cx.
 */
#include "tools/assetkit/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace assetkit {

struct Typeface::Impl {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
};

Typeface::Typeface(const std::string& path) : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->lib) != 0) {
        // A failed init leaves lib and face null, so ok() is false and the destructor frees
        // nothing.
        impl_->lib = nullptr;
        return;
    }
    if (FT_New_Face(impl_->lib, path.c_str(), 0, &impl_->face) != 0) impl_->face = nullptr;
}

Typeface::~Typeface() {
    if (impl_->face) FT_Done_Face(impl_->face);
    if (impl_->lib) FT_Done_FreeType(impl_->lib);
}

bool Typeface::ok() const { return impl_->face != nullptr; }

int Typeface::measure(const std::string& text, int size) const {
    if (!ok()) return 0;
    FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(size));
    long pen = 0;
    for (unsigned char ch : text) {
        if (FT_Load_Char(impl_->face, ch, FT_LOAD_DEFAULT) != 0) continue;
        pen += impl_->face->glyph->advance.x;
    }
    // Advances are 26.6 fixed point, in 64ths of a pixel, so >> 6 gives whole pixels; e.g. 1280 is
    // 20.
    return static_cast<int>(pen >> 6);
}

void Typeface::draw(Image& img, const std::string& text, int x, int baseline, int size,
                    const Rgba& colour) const {
    if (!ok()) return;
    FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(size));
    long pen = static_cast<long>(x) << 6;
    for (unsigned char ch : text) {
        if (FT_Load_Char(impl_->face, ch, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = impl_->face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        int gx = static_cast<int>(pen >> 6) + g->bitmap_left;
        int gy = baseline - g->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r)
            for (unsigned c = 0; c < bm.width; ++c) {
                // pitch is the bitmap's row stride; coverage 0–255 becomes the blend weight, and
                // empty pixels are skipped.
                uint8_t v = bm.buffer[static_cast<long>(r) * bm.pitch + c];
                if (v) img.blend(gx + static_cast<int>(c), gy + static_cast<int>(r), colour, v / 255.0f);
            }
        pen += g->advance.x;
    }
}

void Typeface::draw_centred(Image& img, const std::string& text, int cx, int baseline, int size,
                            const Rgba& colour) const {
    draw(img, text, cx - measure(text, size) / 2, baseline, size, colour);
}

}  // namespace assetkit
