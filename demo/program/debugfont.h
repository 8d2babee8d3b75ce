// The debug font: 4 x 6 pixel glyphs for the codes 32 to 127, kept as a 288-byte bitmap of
// 64 x 36 pixels (16 x 6 cells, rows from the top, bit 0 leftmost). The main body expands it
// into the 64 x 64 luminance texture font_tex; the text routines draw one textured quad per
// character and set no state: the caller binds the texture, enables texturing and sets
// colour, blending and matrices.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"

constexpr int32_t FONT_BITMAP_BYTES = 288;

// 255 when bit j (0..7) of bitmap byte k (0..287) is set, else 0 (also outside those ranges).
uint8_t font_bit(int32_t k, int32_t j);

// One glyph; a code outside 32..127 draws the space. Grid mode (ndc false): x counts 200 cells
// of 0.01 from the left edge, y 100 rows of 0.02 from the top; ndc mode: (x, y) is the top-left
// corner in normalised device coordinates.
void draw_glyph(char c, bool ndc, float x, float y);
// The characters to the right of each other from (x, y); no wrapping, no clipping.
void draw_text(const short_string& s, bool ndc, float x, float y);

// The decimal text of v, "-" before a negative value.
void int_to_str(int32_t v, short_string& out);
