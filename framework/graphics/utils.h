// Widget attributes, styles and the shared drawing routines.
#pragma once

#include <cstdint>

#include "framework/graphics/widget.h"

struct widget_keyword_t {
    const char* keyword;  // null ends a table
    int32_t code;
};

extern const widget_keyword_t wdg_attribute_table[33];
extern const widget_keyword_t wdg_style_table[20];
extern const widget_keyword_t wdg_encoding_table[7];
extern const widget_keyword_t wdg_align_table[8];

// Attribute codes of the attribute table.
enum : int32_t {
    WDG_ATTR_WIDTH = 1,
    WDG_ATTR_HEIGHT = 2,
    WDG_ATTR_X = 3,
    WDG_ATTR_Y = 4,
    WDG_ATTR_TITLE = 5,
    WDG_ATTR_ID = 6,
    WDG_ATTR_FULLSCREEN = 7,
    WDG_ATTR_BGCOLOR = 8,
    WDG_ATTR_BGFILTER = 9,
    WDG_ATTR_BG = 10,
    WDG_ATTR_SRC = 11,
    WDG_ATTR_ASPECT = 12,
    WDG_ATTR_FGCOLOR = 13,
    WDG_ATTR_X2 = 14,
    WDG_ATTR_Y2 = 15,
    WDG_ATTR_DEPTH = 16,
    WDG_ATTR_OCOLOR = 17,
    WDG_ATTR_COLOR = 18,
    WDG_ATTR_NAME = 19,
    WDG_ATTR_SIZE = 20,
    WDG_ATTR_BOLD = 21,
    WDG_ATTR_ITALIC = 22,
    WDG_ATTR_FONTID = 23,
    WDG_ATTR_ENCODING = 24,
    WDG_ATTR_FONTNAME = 25,
    WDG_ATTR_WID = 26,
    WDG_ATTR_GCOLOR = 27,
    WDG_ATTR_GID = 28,
    WDG_ATTR_STYLE = 29,
    WDG_ATTR_VALUE = 30,
    WDG_ATTR_RESIZEABLE = 31,
    WDG_ATTR_DND = 32,
};

// Key codes of the STYLE key table.
enum : int32_t {
    WDG_KEY_BAC = 0,
    WDG_KEY_BTC = 1,
    WDG_KEY_BBC = 2,
    WDG_KEY_BLC = 3,
    WDG_KEY_BRC = 4,
    WDG_KEY_FC = 5,
    WDG_KEY_BC = 6,
    WDG_KEY_TC = 7,
    WDG_KEY_OC = 8,
    WDG_KEY_FONT_SIZE = 10,
    WDG_KEY_FONT_BOLD = 11,
    WDG_KEY_FONT_ITALIC = 12,
    WDG_KEY_FONT_ENCODING = 13,
    WDG_KEY_FONT_PATH = 14,
    WDG_KEY_TEXT_VALIGN = 15,
    WDG_KEY_TEXT_HALIGN = 16,
    WDG_KEY_BACKGROUND = 17,
    WDG_KEY_BORDER = 18,
    WDG_KEY_ONMOUSE = 19,
};

// strict: the first unknown attribute fails the whole call; otherwise unknown names are skipped.
int32_t wdgProcessParams(const widget_keyword_t* table, widget_item_t* widget, int32_t count, char** names,
                         char** values, int32_t strict);
int32_t wdgParseAttributes(widget_item_t* widget, int32_t count, char** names, char** values, int32_t strict);
int32_t wdgKeyword(const widget_keyword_t* table, const char* word);
int32_t wdgParseBool(const char* word);
int32_t wdgParseEncoding(const char* word);
int32_t wdgParseAlign(const char* word);

// Value syntax shared with the STYLE key table.
int32_t wdg_parse_int(const char* text);
// Positions and sizes are held within +-2^24 pixels, so that the drawing's sums and differences
// of a few of them stay inside 32 bits whatever a description or a caller gives.
constexpr int32_t WDG_COORDINATE_LIMIT = 1 << 24;
int32_t wdg_coordinate(int64_t value);
void wdg_parse_color(const char* text, float (&colour)[4]);
void wdg_byte_color(int32_t red, int32_t green, int32_t blue, int32_t alpha, float (&colour)[4]);

int32_t wdgSetFgColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetBgColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetOverColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetTextColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetBorderTopColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetBorderBottomColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetBorderLeftColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetBorderRightColorStr(widget_item_t* widget, const char* text);
int32_t wdgSetFgColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t wdgSetBgColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t wdgSetOverColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t wdgSetTextColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t wdgSetBorderTopColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t wdgSetBorderBottomColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue,
                                int32_t alpha);
int32_t wdgSetBorderLeftColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t wdgSetBorderRightColor(widget_item_t* widget, int32_t red, int32_t green, int32_t blue,
                               int32_t alpha);

// 0xRRGGBBAA for the font renderer when the loader's order is R,G,B, else 0xAABBGGRR.
uint32_t wdgPackColor(const float (&colour)[4]);
// A pixel word whose little-endian bytes are R,G,B,A when the loader's order is R,G,B.
uint32_t wdgPackPixel(const float (&colour)[4]);
void wdgFillPixels(uint32_t* words, int32_t size, const float (&colour)[4]);

void wdgDrawBorder(widget_item_t* widget);
void wdgDrawBackground(widget_item_t* widget);
// y is the text's top edge in drawing coordinates.
void wdgDrawText(int32_t x, int32_t y, widget_item_t* widget);
