/*
 * Draws text into level 0 of a bitmap with FreeType. ttfInit makes the library that GR_AddFontFace
 * needs to open a face from font bytes in memory, and that face then renders through GR_Render.
 * GR_Render converts the text to big-endian UCS-2 and renders each glyph once to measure it. It
 * then places the run by the font's alignment and renders each glyph again to blend it in.
 */
#include "framework/graphics/ttf.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_TRUETYPE_TABLES_H

#include <cstring>

#include "framework/core/charset.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

FT_Library library = nullptr;  // one for the process, never released

// One character of a text being rendered.
// Only the measures are kept: each glyph's bitmap is made again when it is drawn, so a text
// holds one glyph bitmap at a time whatever its length and size.
struct Glyph {
    FT_UInt index;
    int32_t left, top, step, kerning;
    int32_t columns, rows;  // of its bitmap
};

// The face's glyph as a bitmap glyph (rendered, without hinting); false when it cannot be made.
bool bitmap_glyph(FT_Face face, FT_UInt index, FT_Glyph* out) {
    *out = nullptr;
    FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    if (FT_Get_Glyph(slot, out) != 0) {
        *out = nullptr;
        return false;
    }
    // With destroy set, *out becomes the bitmap form and the copy is freed; on failure *out still
    // holds the copy, which is freed here.
    if (FT_Glyph_To_Bitmap(out, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
        FT_Done_Glyph(*out);
        *out = nullptr;
        return false;
    }
    return true;
}

// Results of the size arithmetic are held within this, whatever the face's tables say.
constexpr int64_t kMetricLimit = int64_t{1} << 24;

int64_t held(int64_t v) { return v > kMetricLimit ? kMetricLimit : v < -kMetricLimit ? -kMetricLimit : v; }

// Pixel scale of the face's bounding box for a font size; the line height comes from it. The
// size is within +-GR_SIZE_LIMIT and the products are taken in 64 bits.
int64_t calc_ppem_for_height(FT_Face face, int32_t size) {
    // When gr_font_size gives 12, 12 * 0.765... = 9.18 cuts to 9, so e is 10. A negative e is
    // returned negated, without the tables; -2 makes e 0, which is replaced by 16.
    int64_t e = static_cast<int64_t>(gr_font_size(size) * 0.7654320987654321) + 1;
    if (e < 0) return -e;
    if (e == 0) e = 16;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (!os2 && gr_debug()) SYS_Log(1, "[gr][ttf][%s:%d:%s()]  ! Warning: pOS2 table is NULL.\n", SYS_HERE);
    if (!hhea && gr_debug()) SYS_Log(1, "[gr][ttf][%s:%d:%s()]  ! Warning: pHori table is NULL.\n", SYS_HERE);
    if (!os2 || !hhea) return 1;
    int64_t units = face->units_per_EM;
    int64_t win = int64_t{os2->usWinAscent} + os2->usWinDescent;
    // The scale is e times design units per EM over the Windows ascent plus descent: 2048 units,
    // 2000 + 500 and e = 10 give 20480 / 2500 = 8.
    if (win != 0) return held(e * units / win);
    int64_t hori = int64_t{hhea->Ascender} - hhea->Descender;
    return hori != 0 ? held(e * units / hori) : 1;
}

int32_t line_height(FT_Face face, int32_t size) {
    int64_t c = calc_ppem_for_height(face, size);
    double units = face->units_per_EM;
    if (units == 0) units = 1;  // a bitmap-only face has no design units
    // Clamped first, since converting a double outside int64_t's range is undefined.
    auto part = [](double v) {
        double limit = static_cast<double>(kMetricLimit);
        return static_cast<int64_t>(v > limit ? limit : v < -limit ? -limit : v);
    };
    // The bounding box scaled by c, widened by one pixel at each end, plus 5: with 2048 units,
    // yMax 1900, yMin -500 and c = 8, 7.42 + 1 cuts to 8 and -1.95 - 1 cuts toward zero to -2, so
    // 8 + 2 + 5 = 15.
    return static_cast<int32_t>(
        held(part(static_cast<double>(face->bbox.yMax) / units * static_cast<double>(c) + 1) -
             part(static_cast<double>(face->bbox.yMin) / units * static_cast<double>(c) - 1) + 5));
}

void put_unit(uint8_t* out, int32_t& units, uint32_t code) {
    if (code > 0xFFFF) code = 0xFFFD;
    out[2 * units] = static_cast<uint8_t>(code >> 8);
    out[2 * units + 1] = static_cast<uint8_t>(code);
    units++;
}

// UTF-8 to big-endian UCS-2; a malformed sequence and a character beyond U+FFFF give U+FFFD.
int32_t utf8_to_ucs2(const uint8_t* text, int32_t n, uint8_t* out) {
    int32_t units = 0;
    for (int32_t i = 0; i < n;) {
        uint32_t b = text[i];
        int32_t extra = b < 0x80             ? 0
                        : (b & 0xE0) == 0xC0 ? 1
                        : (b & 0xF0) == 0xE0 ? 2
                        : (b & 0xF8) == 0xF0 ? 3
                                             : -1;
        uint32_t code = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
        int32_t k = 1;
        for (; extra > 0 && k <= extra && i + k < n && (text[i + k] & 0xC0) == 0x80; ++k)
            code = code << 6 | (text[i + k] & 0x3F);
        bool whole = extra >= 0 && k == extra + 1;
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // whole is tested first, so smallest is indexed only with extra 0 to 3; an overlong form
        // such as C0 80 for U+0000, or an encoded surrogate, becomes U+FFFD.
        if (!whole || code < smallest[extra] || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        put_unit(out, units, code);
        // A broken sequence skips the continuation bytes it took: E2 82 41 stops at 41 with k = 2,
        // gives one U+FFFD, and 41 is read next as A.
        i += whole ? k : (k > 1 ? k : 1);
    }
    return units;
}

// The text as big-endian UCS-2 in out (room for n units); the number of units, or -1.
int32_t to_ucs2(int32_t encoding, const char* text, int32_t n, uint8_t* out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    if (encoding == GR_UTF8) return utf8_to_ucs2(bytes, n, out);
    if (encoding == GR_UCS2) {
        // UCS-2 is copied as it stands; an odd final byte is copied but not counted.
        std::memcpy(out, bytes, n);
        return n / 2;
    }
    int32_t size = 0;
    if (SYS_CharsetConvert(encoding, SYS_CHARSET_UCS2, bytes, n, out, &size) != 0) return -1;
    return size / 2;
}

// Byte length of a text: UCS-2 ends at a zero unit, the others at a zero byte.
int32_t text_length(int32_t encoding, const char* text) {
    if (encoding != GR_UCS2) return static_cast<int32_t>(std::strlen(text));
    int32_t n = 0;
    while (text[n] || text[n + 1]) n += 2;
    return n;
}

// Coverage of one pixel of a glyph bitmap, 0..255.
uint32_t coverage(const FT_Bitmap& b, uint32_t row, uint32_t column) {
    // A negative pitch stores rows bottom up, so row r is read rows - 1 - r rows past the buffer's
    // start.
    int32_t pitch = b.pitch;
    const uint8_t* line = pitch >= 0 ? b.buffer + static_cast<size_t>(row) * pitch
                                     : b.buffer + static_cast<size_t>(b.rows - 1 - row) * -pitch;
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY) return line[column];
    // The high bit of each 1-bit byte is its leftmost pixel, and a set bit means full coverage;
    // other pixel modes draw nothing.
    if (b.pixel_mode == FT_PIXEL_MODE_MONO) return (line[column >> 3] >> (7 - (column & 7)) & 1) ? 255 : 0;
    return 0;
}

// Blends one glyph into the canvas with its top-left pixel at (x, y); cut at the canvas edges.
void blend_glyph(txBitmap* canvas, const FT_Bitmap& b, int64_t x, int64_t y, uint32_t color) {
    int32_t p = canvas->bits / 8;
    uint8_t* pixels = canvas->data[0];
    if (p < 1 || !pixels) return;
    // The colour's three top bytes go to the first three channels in order, and its low byte is
    // the text's opacity.
    const uint32_t c[3] = {color >> 24, color >> 16 & 0xFF, color >> 8 & 0xFF};
    uint32_t alpha = color & 0xFF;
    for (uint32_t r = 0; r < b.rows; ++r)
        for (uint32_t k = 0; k < b.width; ++k) {
            uint32_t v = coverage(b, r, k);
            int64_t px = x + k, py = y + r;
            if (!v || px < 0 || py < 0 || px >= canvas->width || py >= canvas->height) continue;
            int64_t at = (py * canvas->width + px) * p;
            if (at + p > canvas->sizes[0]) continue;
            uint8_t* d = pixels + at;
            // h scales coverage by opacity and mixes linearly: coverage 128 at opacity 255 gives h
            // = 128, and a 0 channel under colour 255 becomes (0 * 127 + 255 * 128) / 255 = 128.
            uint32_t h = v * alpha / 255;
            for (int32_t i = 0; i < (p > 1 ? 3 : 1); ++i)
                d[i] = static_cast<uint8_t>((d[i] * (255 - h) + c[i] * h) / 255);
            // A fourth byte moves toward 255 by h, so drawn text makes the canvas more opaque.
            if (p > 3) d[3] = static_cast<uint8_t>((d[3] * (255 - h) + 255 * h) / 255);
        }
}

}  // namespace

int32_t ttfInit() {
    SYS_ClearError();
    // Made once; later calls return 0, and a failed attempt leaves library null so the next call
    // tries again.
    if (!library && FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        return sys_fail(ERR_FONT_LIBRARY);
    }
    return 0;
}

int32_t ttfDone() {
    SYS_ClearError();
    return 0;
}

int32_t GR_AddFontFace(gr_face_t* face) {
    SYS_ClearError();
    if (!face || !library) return sys_fail(ERR_INVALID_ARGUMENT);
    FT_Face ft = nullptr;
    // FreeType reads the face from face->data in place, so those bytes must stay valid while
    // ft_face is used.
    if (FT_New_Memory_Face(library, face->data, face->size, 0, &ft) != 0)
        return sys_fail(ERR_INVALID_ARGUMENT);
    face->ft_face = ft;
    face->reserved = 0;
    face->bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 1 : 0;
    face->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
    face->scalable = (ft->face_flags & FT_FACE_FLAG_SCALABLE) ? 1 : 0;
    face->kerning = (ft->face_flags & FT_FACE_FLAG_KERNING) ? 1 : 0;
    face->render = GR_Render;
    if (gr_debug()) {
        SYS_Log(1, "[gr][ttf][%s:%d:%s()] New font: '%s' (b: %d i: %d s: %d k: %d)\n", SYS_HERE, face->name,
                face->bold, face->italic, face->scalable, face->kerning);
        if (FT_IS_FIXED_WIDTH(ft))
            SYS_Log(1, "[gr][ttf][%s:%d:%s()]  ! added font is fixed width\n", SYS_HERE);
        SYS_Log(1, "[gr][ttf][%s:%d:%s()]  - encodings:\n", SYS_HERE);
        for (FT_Int i = 0; i < ft->num_charmaps; ++i) {
            char tag[4];
            std::memcpy(tag, &ft->charmaps[i]->encoding, sizeof(tag));
            SYS_Log(1, "[gr][ttf][%s:%d:%s()]    - %.4s\n", SYS_HERE, tag);
        }
    }
    // Lookups in GR_Render pass Unicode code points; the result is not checked, so a face without
    // a Unicode map keeps its charmap.
    FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
    return 0;
}

int32_t GR_Render(gr_font_t* font, txBitmap* bitmap, const char* text, int32_t* width, int32_t* height) {
    SYS_ClearError();
    if (!font || !bitmap || !text || !font->face || !font->face->ft_face)
        return sys_fail(ERR_INVALID_ARGUMENT);
    if (static_cast<uint32_t>(bitmap->type) > 3 || static_cast<uint32_t>(bitmap->subtype) > 3)
        return sys_fail(ERR_TX_TYPE);
    if (gr_debug()) SYS_Log(1, "[gr][ttf][%s:%d:%s()]  - rendering: %s...\n", SYS_HERE, text);
    FT_Face face = font->face->ft_face;
    int32_t size = gr_font_size(font->size);  // the field may have been set directly
    // 26.6 fixed point at the default 72 dpi: size 12 becomes 768, one pixel per point.
    if (FT_IS_SCALABLE(face))
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64.0 + 0.5), 0, 0);
    else if (gr_debug())
        SYS_Log(1, "[gr][ttf][%s:%d:%s()] !!!! WARNING : unable to set font size.\n", SYS_HERE);
    int32_t line = line_height(face, size);

    int32_t n = text_length(font->encoding, text);
    // An empty text draws nothing and leaves *width and *height unset.
    if (n == 0) return 0;
    // UTF-8 gives at most one unit per byte and UCS-2 one per two bytes, so 2n bytes of units and
    // n glyph records cover both.
    auto* units = static_cast<uint8_t*>(SYS_MemGet(2 * n + 1, "temp str"));
    if (!units) return sys_fail(ERR_NO_MEMORY);
    auto* glyphs = static_cast<Glyph*>(SYS_MemGet(n * static_cast<int32_t>(sizeof(Glyph)), "cache"));
    if (!glyphs) {
        SYS_MEM_FREE(units);
        return sys_fail(ERR_NO_MEMORY);
    }
    int32_t count = to_ucs2(font->encoding, text, n, units);
    if (count < 0) {
        int32_t code = SYS_GetError();
        SYS_MEM_FREE(glyphs);
        SYS_MEM_FREE(units);
        return sys_fail(code);
    }

    int32_t sum = 0, most_rows = 0, least_top = 0;
    FT_UInt previous = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t code = static_cast<uint32_t>(units[2 * i]) << 8 | units[2 * i + 1];
        FT_UInt index = FT_Get_Char_Index(face, code);
        Glyph& g = glyphs[i];
        g.index = index;
        g.kerning = 0;
        if (font->face->kerning && i > 0) {
            FT_Vector delta{};
            FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta);
            // Kerning comes in 26.6 units and is rounded to whole pixels: 40/64 gives (40 + 32) >>
            // 6 = 1.
            g.kerning = static_cast<int32_t>((delta.x + 32) >> 6);
        }
        previous = index;
        FT_Glyph glyph = nullptr;
        // A glyph that cannot be rendered fails the whole text, with nothing drawn yet.
        if (!bitmap_glyph(face, index, &glyph)) {
            if (gr_debug())
                SYS_Log(1, "[gr][ttf][%s:%d:%s()]  ! FT_Render_Glyph 0x%04x (char '%c') failed.\n", SYS_HERE,
                        code, i < n ? text[i] : '?');
            SYS_MEM_FREE(glyphs);
            SYS_MEM_FREE(units);
            return sys_fail(ERR_INVALID_ARGUMENT);
        }
        auto* b = reinterpret_cast<FT_BitmapGlyph>(glyph);
        g.left = b->left;
        g.top = b->top;
        g.columns = static_cast<int32_t>(b->bitmap.width);
        g.rows = static_cast<int32_t>(b->bitmap.rows);
        // The advance, cut to whole pixels, splits into the left bearing and step: advance 7 and
        // left 1 give step 6.
        g.step = static_cast<int32_t>(face->glyph->advance.x >> 6) - g.left;
        sum += g.step + g.left;
        if (static_cast<int32_t>(b->bitmap.rows) > most_rows) most_rows = static_cast<int32_t>(b->bitmap.rows);
        if (g.top != 0 && (least_top == 0 || g.top < least_top)) least_top = g.top;
        FT_Done_Glyph(glyph);
    }
    if (width) *width = sum;
    // Width sums the advances without kerning; height is twice the tallest bitmap less the least
    // non-zero top: 12 rows and top 9 give 15.
    if (height) *height = 2 * most_rows - least_top;
    if (gr_debug())
        SYS_Log(1, "[gr][ttf][%s:%d:%s()]  - bitmap size: %dx%d, top: %d\n", SYS_HERE, sum,
                2 * most_rows - least_top, least_top);

    int64_t x = font->x, y = font->y;
    if (font->halign == GR_LEFT) x = 0;
    if (font->halign == GR_RIGHT) x = bitmap->width - sum;
    if (font->halign == GR_CENTER) x = (bitmap->width - sum) / 2;
    if (font->valign == GR_TOP) y = 0;
    if (font->valign == GR_BOTTOM) y = bitmap->height - line;
    if (font->valign == GR_CENTER) y = (bitmap->height - line) / 2;
    // The baseline lies the tallest bitmap's rows below y, and each glyph's top edge lies its top
    // value above it.
    int64_t baseline = y + most_rows;

    int64_t pen = 0;
    for (int32_t i = 0; i < count; ++i) {
        Glyph& g = glyphs[i];
        // The first glyph ignores its left bearing; each later one adds bearing and kerning to the
        // previous advance: after step 6, left 1 and kerning -1 put the next glyph at pen 6.
        if (i > 0) pen += g.left + g.kerning;
        // A glyph wholly outside the canvas is not made again.
        int64_t left = x + pen, top = baseline - g.top;
        bool inside = left < bitmap->width && left + g.columns > 0 && top < bitmap->height && top + g.rows > 0;
        FT_Glyph glyph = nullptr;
        // The glyph is rendered again because only its measures were kept; if that fails now, it
        // is skipped without an error.
        if (inside && bitmap_glyph(face, g.index, &glyph)) {
            blend_glyph(bitmap, reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap, left, top, font->color);
            FT_Done_Glyph(glyph);
        }
        pen += g.step;
    }
    SYS_MEM_FREE(glyphs);
    SYS_MEM_FREE(units);
    return 0;
}
