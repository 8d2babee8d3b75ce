/*
 * Turns attribute name and value lists from widget descriptions into widget fields, converts
 * colours between text, bytes, floats and packed words, and draws widget borders, backgrounds and
 * text with immediate-mode GL. wdgParseAttributes passes each name through wdgKeyword to a table
 * code, and apply_attribute stores the value, routing colours through the setters and STYLE
 * through a copy of another widget's style. Text drawing runs in two steps: wdg_render prints into
 * the widget's bitmap and records the text size, then wdgDrawText uploads that bitmap to the
 * texture manager under the widget's name and maps its used corner onto a quad.
 */
#include "framework/graphics/utils.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/widget-types.h"

// Table order differs from code order, and lookup is an exact, case-insensitive match, so COLOR
// never matches GCOLOR; the null row ends the scan.
const widget_keyword_t wdg_attribute_table[33] = {
    {"WIDTH", WDG_ATTR_WIDTH},
    {"HEIGHT", WDG_ATTR_HEIGHT},
    {"X", WDG_ATTR_X},
    {"Y", WDG_ATTR_Y},
    {"TITLE", WDG_ATTR_TITLE},
    {"ID", WDG_ATTR_ID},
    {"FULLSCREEN", WDG_ATTR_FULLSCREEN},
    {"BGCOLOR", WDG_ATTR_BGCOLOR},
    {"FGCOLOR", WDG_ATTR_FGCOLOR},
    {"OCOLOR", WDG_ATTR_OCOLOR},
    {"COLOR", WDG_ATTR_COLOR},
    {"GCOLOR", WDG_ATTR_GCOLOR},
    {"BGFILTER", WDG_ATTR_BGFILTER},
    {"BG", WDG_ATTR_BG},
    {"SRC", WDG_ATTR_SRC},
    {"ASPECT", WDG_ATTR_ASPECT},
    {"X2", WDG_ATTR_X2},
    {"Y2", WDG_ATTR_Y2},
    {"DEPTH", WDG_ATTR_DEPTH},
    {"NAME", WDG_ATTR_NAME},
    {"SIZE", WDG_ATTR_SIZE},
    {"BOLD", WDG_ATTR_BOLD},
    {"ITALIC", WDG_ATTR_ITALIC},
    {"FONTID", WDG_ATTR_FONTID},
    {"ENCODING", WDG_ATTR_ENCODING},
    {"FONTNAME", WDG_ATTR_FONTNAME},
    {"WID", WDG_ATTR_WID},
    {"GID", WDG_ATTR_GID},
    {"STYLE", WDG_ATTR_STYLE},
    {"VALUE", WDG_ATTR_VALUE},
    {"RESIZEABLE", WDG_ATTR_RESIZEABLE},
    {"DND", WDG_ATTR_DND},
    {nullptr, 0},
};

// No row carries code 9; the codes run 0 to 8, then 10 to 19.
const widget_keyword_t wdg_style_table[20] = {
    {"BAC", WDG_KEY_BAC},
    {"BTC", WDG_KEY_BTC},
    {"BBC", WDG_KEY_BBC},
    {"BLC", WDG_KEY_BLC},
    {"BRC", WDG_KEY_BRC},
    {"FC", WDG_KEY_FC},
    {"BC", WDG_KEY_BC},
    {"TC", WDG_KEY_TC},
    {"OC", WDG_KEY_OC},
    {"FONT-SIZE", WDG_KEY_FONT_SIZE},
    {"FONT-BOLD", WDG_KEY_FONT_BOLD},
    {"FONT-ITALIC", WDG_KEY_FONT_ITALIC},
    {"FONT-ENCODING", WDG_KEY_FONT_ENCODING},
    {"FONT-PATH", WDG_KEY_FONT_PATH},
    {"TEXT-VALIGN", WDG_KEY_TEXT_VALIGN},
    {"TEXT-HALIGN", WDG_KEY_TEXT_HALIGN},
    {"BACKGROUND", WDG_KEY_BACKGROUND},
    {"BORDER", WDG_KEY_BORDER},
    {"ONMOUSE", WDG_KEY_ONMOUSE},
    {nullptr, 0},
};

// Each ISO spelling, with or without hyphens, maps to the same code, so both forms parse alike.
const widget_keyword_t wdg_encoding_table[7] = {
    {"UNICODE", 30},   {"UTF8", 20},    {"ISO-8859-1", 1}, {"ISO88591", 1},
    {"ISO-8859-2", 2}, {"ISO88592", 2}, {nullptr, 0},
};

// The "none" row yields -1, which is also the failure value a word missing from the table produces
// in wdgKeyword.
const widget_keyword_t wdg_align_table[8] = {
    {"none", -1},  {"top", 3},  {"bottom", 4}, {"center", 2},
    {"middle", 2}, {"left", 0}, {"right", 1},  {nullptr, 0},
};

namespace {

// The single-precision constant nearest to 1/255.
constexpr float kByteScale = 0.003921569f;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Space plus tab, newline, vertical tab, form feed and carriage return.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The field must be null or hold a string from the same allocator, because the old text is freed
// before the copy replaces it.
void replace_text(char*& field, const char* text) {
    SYS_MEM_FREE(field);
    field = SYS_StrDup(text);
}

// Case-insensitive; any word not listed, including an empty one, gives 1.
int32_t parse_filter(const char* word) {
    if (strcasecmp(word, "nearest") == 0) return 0;
    if (strcasecmp(word, "mipmap_nearest") == 0) return 2;
    if (strcasecmp(word, "mipmap_linear") == 0) return 3;
    return 1;
}

// Only one of the three value fields is written; the other two keep whatever they held before.
void parse_value(widget_item_t* widget, const char* text) {
    if (!*text) {
        widget->value_int = 0;
        return;
    }
    // A string of digits and dots counts as numeric, so "12" gives int 12, "1.5" gives float 1.5,
    // "1.2.3" gives float 1.2 (strtod stops at the second dot), and "-3" or "3e2" are kept as
    // strings.
    bool numeric = true, point = false;
    for (const char* c = text; *c; ++c) {
        if (*c == '.')
            point = true;
        else if (!is_digit(*c))
            numeric = false;
    }
    if (!numeric)
        replace_text(widget->value_string, text);
    else if (point)
        widget->value_float = static_cast<float>(std::strtod(text, nullptr));
    else
        widget->value_int = wdg_parse_int(text);
}

// The STYLE attribute: the whole style of an earlier STYLE widget, font object shared.
int32_t copy_style(widget_item_t* widget, const char* value) {
    // The value is read as an id and looked up in the widget's own set, so the referenced STYLE
    // widget must already be present there.
    widget_item_t* source = wdgFindById(widget->set, wdg_parse_int(value));
    if (!source || source->type_code != WDG_STYLE) {
        SYS_LogLevel(2, "[widget][utils][%s:%d:%s()]  ! requested item isn't style.\n", SYS_HERE);
        return sys_fail(ERR_INVALID_ARGUMENT);
    }
    // The old path is freed before the struct copy overwrites the pointer; the copy is then
    // replaced by a fresh duplicate, so each widget frees only its own path string.
    SYS_MEM_FREE(widget->style.font_path);
    widget->style = source->style;
    if (source->style.font_path) widget->style.font_path = SYS_StrDup(source->style.font_path);
    return 0;
}

// One attribute of the attribute table; -1 only for a bad STYLE reference.
int32_t apply_attribute(widget_item_t* widget, int32_t code, const char* value) {
    // Position and size values pass through wdg_coordinate, so an out-of-range number is clamped
    // rather than rejected.
    widget_style_t& s = widget->style;
    switch (code) {
        case WDG_ATTR_WIDTH:
            widget->width = wdg_coordinate(wdg_parse_int(value));
            break;
        case WDG_ATTR_HEIGHT:
            widget->height = wdg_coordinate(wdg_parse_int(value));
            break;
        case WDG_ATTR_X:
            widget->x = wdg_coordinate(wdg_parse_int(value));
            break;
        case WDG_ATTR_Y:
            widget->y = wdg_coordinate(wdg_parse_int(value));
            break;
        case WDG_ATTR_TITLE:
            replace_text(widget->title, value);
            break;
        case WDG_ATTR_ID:
            widget->id = wdg_parse_int(value);
            break;
        case WDG_ATTR_FULLSCREEN:
            widget->fullscreen = wdg_parse_int(value);
            break;
        case WDG_ATTR_BGCOLOR:
            wdgSetBgColorStr(widget, value);
            break;
        case WDG_ATTR_FGCOLOR:
            wdgSetFgColorStr(widget, value);
            break;
        case WDG_ATTR_OCOLOR:
            wdgSetOverColorStr(widget, value);
            break;
        case WDG_ATTR_COLOR:
            wdgSetTextColorStr(widget, value);
            break;
        case WDG_ATTR_BGFILTER:
            widget->bg_filter = parse_filter(value);
            break;
        case WDG_ATTR_BG:
            replace_text(widget->bg, value);
            break;
        case WDG_ATTR_SRC:
            replace_text(widget->src, value);
            break;
        case WDG_ATTR_ASPECT:
            widget->aspect = static_cast<float>(std::strtod(value, nullptr));
            break;
        case WDG_ATTR_X2:
            widget->x2 = wdg_coordinate(wdg_parse_int(value));
            break;
        case WDG_ATTR_Y2:
            widget->y2 = wdg_coordinate(wdg_parse_int(value));
            break;
        case WDG_ATTR_DEPTH:
            widget->depth = static_cast<float>(std::strtod(value, nullptr));
            break;
        case WDG_ATTR_NAME:
            replace_text(widget->name, value);
            break;
        case WDG_ATTR_SIZE:
            s.font_size = wdg_parse_int(value);
            break;
        case WDG_ATTR_BOLD:
            s.font_bold = wdgParseBool(value);
            break;
        case WDG_ATTR_ITALIC:
            s.font_italic = wdgParseBool(value);
            break;
        case WDG_ATTR_FONTID:
            widget->font_id = wdg_parse_int(value);
            break;
        case WDG_ATTR_ENCODING:
            s.font_encoding = wdgParseEncoding(value);
            break;
        case WDG_ATTR_FONTNAME:
            replace_text(s.font_path, value);
            break;
        // WID is accepted but changes nothing.
        case WDG_ATTR_WID:
            break;
        case WDG_ATTR_GID:
            widget->gid = wdg_parse_int(value);
            break;
        // Attributes run in order, so STYLE overwrites any style values set earlier in the same
        // list, and style values after it override the copied ones.
        case WDG_ATTR_STYLE:
            return copy_style(widget, value);
        case WDG_ATTR_VALUE:
            parse_value(widget, value);
            break;
        case WDG_ATTR_RESIZEABLE:
            widget->resizeable = wdgParseBool(value);
            break;
        case WDG_ATTR_DND:
            widget->dnd = wdgParseBool(value);
            break;
        default:
            break;
    }
    return 0;
}

using Colour = float[4];

// The member pointer picks which of the eight colour arrays receives the four floats.
int32_t store_color(widget_item_t* widget, Colour widget_style_t::*field, const Colour& colour) {
    std::memcpy(widget->style.*field, colour, sizeof(Colour));
    wdgChanged(widget);
    // A widget without a type keeps the code its changed event left; the setter still succeeds.
    return 0;
}

// The error state is cleared first, so a failure seen afterwards comes from this call.
int32_t color_from_text(widget_item_t* widget, Colour widget_style_t::*field, const char* text) {
    SYS_ClearError();
    if (!widget || !text) return sys_fail(ERR_INVALID_ARGUMENT);
    Colour colour;
    wdg_parse_color(text, colour);
    return store_color(widget, field, colour);
}

// Channels outside 0 to 255 keep only their low byte: 256 becomes 0 and -1 becomes 255.
int32_t color_from_bytes(widget_item_t* widget, Colour widget_style_t::*field, int32_t red, int32_t green,
                         int32_t blue, int32_t alpha) {
    SYS_ClearError();
    if (!widget) return sys_fail(ERR_INVALID_ARGUMENT);
    Colour colour;
    wdg_byte_color(red, green, blue, alpha, colour);
    return store_color(widget, field, colour);
}

// The integer part of channel x 255, low 8 bits; values outside any int range count as 0.
uint32_t channel_byte(float channel) {
    // Example: 0.5 gives 127.5, truncated to 127; 1.5 gives 382, whose low byte is 126; -0.1 gives
    // -25, whose low byte is 231.
    return static_cast<uint32_t>(wdg_float_to_int(channel * 255.0f)) & 0xFF;
}

bool rgb_order() { return txOptions(TX_GET_ORDER, 0) == 1; }

}  // namespace

// Skips leading blanks, takes one optional sign, then reads digits until the first non-digit, so
// "12px" gives 12 and an empty or digitless string gives 0.
int32_t wdg_parse_int(const char* text) {
    const char* c = text;
    while (is_blank(*c)) ++c;
    bool negative = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    int64_t value = 0;
    for (; is_digit(*c); ++c) {
        value = value * 10 + (*c - '0');
        // Saturating at 2^31 makes "-2147483648" reach INT32_MIN exactly, while larger magnitudes
        // pin to INT32_MIN or INT32_MAX; the product never exceeds about 2.1e10, well within 64
        // bits.
        if (value > INT64_C(2147483648)) value = INT64_C(2147483648);  // saturates
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// Example: 20000000 becomes 16777216, and -20000000 becomes -16777216.
int32_t wdg_coordinate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, -WDG_COORDINATE_LIMIT, WDG_COORDINATE_LIMIT));
}

void wdg_byte_color(int32_t red, int32_t green, int32_t blue, int32_t alpha, float (&colour)[4]) {
    // Each masked byte is scaled into 0 to 1: 255 gives about 1.0 and 128 gives about 0.502.
    colour[0] = static_cast<float>(red & 0xFF) * kByteScale;
    colour[1] = static_cast<float>(green & 0xFF) * kByteScale;
    colour[2] = static_cast<float>(blue & 0xFF) * kByteScale;
    colour[3] = static_cast<float>(alpha & 0xFF) * kByteScale;
}

void wdg_parse_color(const char* text, float (&colour)[4]) {
    // A 32-bit reading: anything larger saturates as a 32-bit strtoul would.
    unsigned long long value = std::strtoull(text, nullptr, 16);
    uint32_t word = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    // Bytes are read as 0xRRGGBBAA: "FF8000FF" is opaque orange, while six digits "FF8000" read as
    // r 0, g 255, b 128, a 0.
    wdg_byte_color(static_cast<int32_t>(word >> 24), static_cast<int32_t>(word >> 16),
                   static_cast<int32_t>(word >> 8), static_cast<int32_t>(word), colour);
}

// Linear, case-insensitive scan that returns the first matching row; a null table, null word or no
// match reports an invalid argument.
int32_t wdgKeyword(const widget_keyword_t* table, const char* word) {
    SYS_ClearError();
    if (table && word)
        for (const widget_keyword_t* row = table; row->keyword; ++row)
            if (strcasecmp(row->keyword, word) == 0) return row->code;
    return sys_fail(ERR_INVALID_ARGUMENT);
}

int32_t wdgParseBool(const char* word) {
    if (!word) return 0;
    // Only "1" exactly, or true, yes, on, enable in any case, count as true; "2", " yes" and null
    // all give 0.
    if (std::strcmp(word, "1") == 0) return 1;
    for (const char* yes : {"true", "yes", "on", "enable"})
        if (strcasecmp(word, yes) == 0) return 1;
    return 0;
}

int32_t wdgParseEncoding(const char* word) { return wdgKeyword(wdg_encoding_table, word); }

int32_t wdgParseAlign(const char* word) { return wdgKeyword(wdg_align_table, word); }

// names and values must each hold count entries; attributes apply in list order, and a failure
// partway leaves the earlier ones applied.
int32_t wdgProcessParams(const widget_keyword_t* table, widget_item_t* widget, int32_t count, char** names,
                         char** values, int32_t strict) {
    for (int32_t i = 0; i < count; i++) {
        int32_t code = wdgKeyword(table, names[i]);
        // Codes outside 1 to 32, GCOLOR and a failed lookup are all treated as unknown, so with
        // another table only rows whose codes fall in that range get through.
        if (code == -1 || code == WDG_ATTR_GCOLOR || code < 1 || code > 32) {
            if (!strict) continue;
            SYS_LogLevel(2, "[widget][utils][%s:%d:%s()]  ! unknown parameter: %s(%s)\n", SYS_HERE, names[i],
                         values[i]);
            return sys_fail(ERR_INVALID_ARGUMENT);
        }
        // Only a STYLE reference that fails to resolve returns nonzero here.
        if (apply_attribute(widget, code, values[i]) != 0) return -1;
    }
    return 0;
}

int32_t wdgParseAttributes(widget_item_t* widget, int32_t count, char** names, char** values,
                           int32_t strict) {
    return wdgProcessParams(wdg_attribute_table, widget, count, names, values, strict);
}

// Generates a text setter and a byte setter for one style colour field.
#define COLOR_SETTERS(Name, field)                                                               \
    int32_t wdgSet##Name##ColorStr(widget_item_t* widget, const char* text) {                    \
        return color_from_text(widget, &widget_style_t::field, text);                            \
    }                                                                                            \
    int32_t wdgSet##Name##Color(widget_item_t* widget, int32_t red, int32_t green, int32_t blue, \
                                int32_t alpha) {                                                 \
        return color_from_bytes(widget, &widget_style_t::field, red, green, blue, alpha);        \
    }

// Eight fields, two setters each.
COLOR_SETTERS(Fg, fg)
COLOR_SETTERS(Bg, bg)
COLOR_SETTERS(Over, over)
COLOR_SETTERS(Text, text)
COLOR_SETTERS(BorderTop, border_top)
COLOR_SETTERS(BorderBottom, border_bottom)
COLOR_SETTERS(BorderLeft, border_left)
COLOR_SETTERS(BorderRight, border_right)

#undef COLOR_SETTERS

uint32_t wdgPackColor(const float (&colour)[4]) {
    // Example: {1, 0.5, 0, 1} gives bytes 255, 127, 0, 255, packed as 0xFF7F00FF with order 1,
    // otherwise 0xFF007FFF.
    uint32_t r = channel_byte(colour[0]), g = channel_byte(colour[1]), b = channel_byte(colour[2]),
             a = channel_byte(colour[3]);
    if (rgb_order()) return r << 24 | g << 16 | b << 8 | a;
    return a << 24 | b << 16 | g << 8 | r;
}

uint32_t wdgPackPixel(const float (&colour)[4]) {
    uint32_t r = channel_byte(colour[0]), g = channel_byte(colour[1]), b = channel_byte(colour[2]),
             a = channel_byte(colour[3]);
    // This test is against order 0, not 1, so with order 1 the word is 0xAABBGGRR, the opposite of
    // wdgPackColor for the same order.
    if (txOptions(TX_GET_ORDER, 0) == 0) return r << 24 | g << 16 | b << 8 | a;
    return a << 24 | b << 16 | g << 8 | r;
}

// size is in bytes: size/4 whole words are written, so size 10 fills 2 words and leaves the last 2
// bytes untouched.
void wdgFillPixels(uint32_t* words, int32_t size, const float (&colour)[4]) {
    if (!words || size <= 0) return;
    uint32_t pixel = wdgPackPixel(colour);
    for (int32_t i = 0; i < size / 4; i++) words[i] = pixel;
}

// Shared by the widget types.

int32_t wdg_top_of(const widget_item_t* widget, int32_t y) {
    // Flips a y counted down from the window top into GL's upward count: with window height 600, y
    // 100 gives 500.
    return static_cast<int32_t>(wmParam(widget->set_window, WM_HEIGHT, 0)) - y;
}

int32_t wdg_top(const widget_item_t* widget) { return wdg_top_of(widget, widget->y); }

bool wdg_hit(const widget_item_t* widget, const wm_event_t* event) {
    // Mouse coordinates are compared with the unflipped widget position; sums are taken in 64 bits
    // so x plus width cannot overflow.
    int64_t x = event->mouse.x, y = event->mouse.y;
    // Strict comparisons exclude the edges: a widget at x 10 with width 20 is hit only for x 11 to
    // 29.
    return x > widget->x && x < int64_t{widget->x} + widget->width && y > widget->y &&
           y < int64_t{widget->y} + widget->height;
}

int32_t wdg_float_to_int(float value) {
    // NaN fails both comparisons and gives 0; values in range are truncated toward zero.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
    return static_cast<int32_t>(value);
}

// Only a disabled value of exactly 1 blocks the mouse.
bool wdg_takes_mouse(const widget_item_t* widget) { return widget->visible && widget->disabled != 1; }

int32_t wdg_call_back(widget_item_t* widget, wm_event_t* event) {
    // Returns 1 whether or not a callback is set.
    if (widget->callback) widget->callback(widget, event);
    return 1;
}

void wdg_quad(const int32_t (&v)[8]) {
    gl.glBegin(GL_QUADS);
    // v holds four x,y pairs, taken in order as the quad's corners.
    for (int i = 0; i < 8; i += 2) gl.glVertex2i(v[i], v[i + 1]);
    gl.glEnd();
}

void wdg_textured_quad(const float (&st)[8], const int32_t (&v)[8]) {
    gl.glBegin(GL_QUADS);
    for (int i = 0; i < 8; i += 2) {
        gl.glTexCoord2f(st[i], st[i + 1]);
        gl.glVertex2i(v[i], v[i + 1]);
    }
    gl.glEnd();
}

void wdg_color(const float (&colour)[4]) { gl.glColor4f(colour[0], colour[1], colour[2], colour[3]); }

void wdg_default_style(widget_item_t* widget, int32_t kind) {
    // Only the fields each case names are written; the rest keep their values, and an unknown kind
    // changes nothing.
    widget_style_t& s = widget->style;
    const int32_t grey[4] = {121, 129, 142, 255}, slate[4] = {51, 64, 81, 255};
    auto set = [](float(&c)[4], const int32_t(&b)[4]) { wdg_byte_color(b[0], b[1], b[2], b[3], c); };
    switch (kind) {
        case WDG_STYLE_BUTTON:
        case WDG_STYLE_PROGRESS:
            set(s.fg, grey);
            set(s.bg, slate);
            set(s.over, grey);
            wdg_byte_color(255, 255, 255, 255, s.text);
            s.background = s.border = 1;
            // Buttons use the over colour on hover; progress bars do not.
            s.on_mouse = kind == WDG_STYLE_BUTTON ? 1 : 0;
            break;
        case WDG_STYLE_FRAME:
            set(s.fg, grey);
            set(s.bg, slate);
            s.background = s.border = 1;
            break;
        case WDG_STYLE_LABEL:
            set(s.fg, grey);
            break;
        case WDG_STYLE_WINDOW:
            wdg_byte_color(33, 43, 59, 255, s.bg);
            s.background = 1;
            break;
        default:
            break;
    }
}

// Draws four strips one pixel wide, each in its own colour; with x 10, w 100, top 500, h 50 the
// left strip covers x 10 to 11 and y 451 to 500, and the bottom strip covers y 450 to 451.
void wdgDrawBorder(widget_item_t* widget) {
    if (!widget || !widget->style.border) return;
    const widget_style_t& s = widget->style;
    int32_t x = widget->x, w = widget->width, h = widget->height, top = wdg_top(widget);
    wdg_color(s.border_left);
    wdg_quad({x, top, x + 1, top, x + 1, top - h + 1, x, top - h + 1});
    wdg_color(s.border_top);
    wdg_quad({x, top, x + w, top, x + w, top - 1, x, top - 1});
    wdg_color(s.border_right);
    wdg_quad({x + w, top, x + w, top - h + 1, x + w - 1, top - h + 1, x + w - 1, top});
    wdg_color(s.border_bottom);
    wdg_quad({x + w, top - h, x, top - h, x, top - h + 1, x + w, top - h + 1});
}

void wdgDrawBackground(widget_item_t* widget) {
    if (!widget) return;
    const widget_style_t& s = widget->style;
    bool over = widget->mouse_over == 1;
    // Draws when a background is set, or on hover when on_mouse is set; with background set, the
    // over colour still replaces bg on hover even if on_mouse is 0.
    if (!s.background && !(over && s.on_mouse)) return;
    wdg_color(over ? s.over : s.bg);
    int32_t x = widget->x, w = widget->width, h = widget->height, top = wdg_top(widget);
    wdg_quad({x, top, x, top - h, x + w, top - h, x + w, top});
}

void wdgDrawText(int32_t x, int32_t y, widget_item_t* widget) {
    // Texturing and blending are switched on before the checks below, so the GL state changes even
    // when nothing is drawn.
    gl.glEnable(GL_TEXTURE_2D);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
    if (!widget || !widget->bitmap || widget->bitmap->width <= 0 || widget->bitmap->height <= 0) return;
    // The canvas is uploaded on every draw, so the bitmap printed by wdg_render is what appears.
    wdg_upload_canvas(widget);
    wdg_color(widget->style.text);
    float tw = static_cast<float>(widget->text_width), th = static_cast<float>(widget->text_height);
    float rw = 1.0f / static_cast<float>(widget->bitmap->width);
    float rh = 1.0f / static_cast<float>(widget->bitmap->height);
    int32_t iw = widget->text_width, ih = widget->text_height;
    // The text fills the bitmap's top-left text_width by text_height corner: with a 256 by 64
    // bitmap and 100 by 20 text, s runs 0 to 0.390625 and t 0 to 0.3125, t 0 mapping to the quad's
    // top edge y.
    wdg_textured_quad(
        {0.0f, th / static_cast<float>(widget->bitmap->height), 0.0f, 0.0f, tw * rw, 0.0f, tw * rw, th * rh},
        {x, y - ih, x, y, x + iw, y, x + iw, y - ih});
}

// Canvases.

namespace {

// Lets go of a canvas that another widget owns and the texture manager holds under our name.
void let_go_of_other_canvas(widget_item_t* widget) {
    // When the texture node under this widget's name holds another bitmap, only the node's pointer
    // is cleared, and that bitmap stays with its widget; the error state is cleared afterwards, so
    // a failed lookup is not reported to the caller.
    tm_node_t* node = tmFind(widget->name);
    if (node && node->image != widget->bitmap) node->image = nullptr;
    SYS_ClearError();
}

}  // namespace

int32_t wdg_upload_canvas(widget_item_t* widget) {
    // Both a bitmap and a name are needed, since the texture is kept under the widget's name.
    if (!widget->bitmap || !widget->name) return -1;
    let_go_of_other_canvas(widget);
    return tmLoadFromBitmap(widget->name, widget->bitmap, 1);
}

int32_t wdg_reload_canvas(widget_item_t* widget) {
    if (!widget->bitmap || !widget->name) return -1;
    let_go_of_other_canvas(widget);
    return tmReloadFromBitmap(widget->name, widget->bitmap);
}

// The stored text size seeds the outputs and is replaced only when printing succeeds with
// non-empty text, so empty text keeps the previous size.
void wdg_render(widget_item_t* widget, const char* text) {
    if (!widget->bitmap) return;
    int32_t width = widget->text_width, height = widget->text_height;
    if (ftPrint(widget->style.font, widget->bitmap, text, &width, &height) == 0 && text && *text) {
        widget->text_width = width;
        widget->text_height = height;
    }
}

void wdg_clear_canvas(widget_item_t* widget) {
    // Only the first plane is zeroed, over sizes[0] bytes.
    if (!widget->bitmap || !widget->bitmap->data[0] || widget->bitmap->sizes[0] <= 0) return;
    std::memset(widget->bitmap->data[0], 0, static_cast<size_t>(widget->bitmap->sizes[0]));
}

int32_t wdg_font_from_id(widget_item_t* widget) {
    // A font_id of 0 keeps the widget's own font; otherwise the font pointer of the widget with
    // that id is shared, and a missing id leaves the font unchanged and returns -1.
    if (widget->font_id == 0) return 0;
    widget_item_t* source = wdgFindById(widget->set, widget->font_id);
    if (!source) return -1;
    widget->style.font = source->style.font;
    return 0;
}

void wdg_name_canvas(widget_item_t* widget, const char* format) {
    char name[32];
    // The format receives auto_id as its only argument; names longer than 31 characters are
    // truncated.
    std::snprintf(name, sizeof name, format, widget->auto_id);
    replace_text(widget->name, name);
}
