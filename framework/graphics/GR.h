// Font renderer: faces registered by name, font objects with size, colour and alignment, and a
// table of font-format handlers that draw text into txBitmap canvases.
#pragma once

#include <cstdint>

#include "framework/graphics/TL.h"

struct FT_FaceRec_;
struct gr_face_t;
struct gr_font_t;

// Text encodings of a font.
enum : int32_t {
    GR_ISO8859_1 = 1,
    GR_ISO8859_2 = 2,
    GR_UTF8 = 20,
    GR_UCS2 = 30,  // big-endian units, the text ends at a zero unit
};

// Alignments: horizontal 0..2, vertical 2..4; GR_PLACED puts the text at the font's x or y.
enum : int32_t {
    GR_PLACED = -1,
    GR_LEFT = 0,
    GR_RIGHT = 1,
    GR_CENTER = 2,
    GR_TOP = 3,
    GR_BOTTOM = 4,
};

// Draws text into the canvas; stores the text's width and height where given. 0 or -1.
using gr_render_t = int32_t (*)(gr_font_t* font, txBitmap* bitmap, const char* text, int32_t* width,
                                int32_t* height);

// A font-format handler.
struct gr_handler_t {
    const char* name;
    int32_t (*init)();
    int32_t (*done)();
    int32_t (*add_face)(gr_face_t* face);  // 0 when it takes the face
    gr_render_t render;
};

// A registered face (a tracked block).
struct gr_face_t {
    char* name;  // tracked copy, the key
    int32_t bold, italic, scalable, kerning;
    uint8_t* data;  // the font file's bytes, a tracked block owned by the face
    int32_t size;
    int32_t reserved;  // the TTF handler sets it to 0
    FT_FaceRec_* ft_face;
    gr_render_t render;  // of the handler that took the face
};

// A font object (a tracked block).
struct gr_font_t {
    gr_face_t* face;  // null until ftSetFont finds one
    int32_t encoding;
    uint32_t color;  // 0xRRGGBBAA: the top byte goes to a pixel's first byte, the low byte is alpha
    int32_t halign;
    int32_t valign;
    int32_t x, y;     // pixels in the canvas, used with GR_PLACED
    char* face_name;  // tracked copy
    int32_t size;     // pixel height, within +-GR_SIZE_LIMIT
    int32_t weight;
    int32_t italic;
};

// Font sizes are held within +-GR_SIZE_LIMIT pixels, however they arrive (ftSetFont, ftSetSize,
// a dialog's attribute): the renderer's size arithmetic stays defined and a glyph's bitmap
// stays within a few megabytes.
constexpr int32_t GR_SIZE_LIMIT = 1024;
int32_t gr_font_size(int64_t size);

int32_t ftInit();
int32_t ftDone();
// Reads a font file whole and registers it as a face named by its path (0 when already there).
int32_t ftLoadFont(const char* path);
// Registers the tracked block data as a face. The face owns data once a handler takes it; when a
// face of that name already exists the call returns 0 and data stays the caller's.
int32_t ftAddFace(const char* name, uint8_t* data, int32_t size);
gr_face_t* ftFindFace(const char* name);
gr_font_t* ftNewFont(int32_t encoding, uint32_t color, int32_t halign, int32_t valign);
int32_t ftSetFont(gr_font_t* font, const char* face_name, int32_t size, int32_t weight, int32_t italic);
int32_t ftSetSize(gr_font_t* font, int32_t size);
int32_t ftSetColor(gr_font_t* font, uint32_t color);
int32_t ftSetWeight(gr_font_t* font, int32_t weight);
int32_t ftSetItalic(gr_font_t* font, int32_t italic);
int32_t ftSetEncoding(gr_font_t* font, int32_t encoding);
int32_t ftSetHAlign(gr_font_t* font, int32_t align);
int32_t ftSetVAlign(gr_font_t* font, int32_t align);
int32_t ftSetPosition(gr_font_t* font, int32_t x, int32_t y);
// Frees the font's face name and record; the caller's pointer is left as it is.
int32_t ftFreeFont(gr_font_t* font);
int32_t ftPrint(gr_font_t* font, txBitmap* bitmap, const char* text, int32_t* width, int32_t* height);

// For the handlers: the "debug-gr" flag of the last ftInit.
bool gr_debug();
