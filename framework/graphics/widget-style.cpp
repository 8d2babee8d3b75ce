/*
 * A STYLE widget holds colours, border and background switches, and optionally a font. style_init
 * parses the generic attributes and sets the switches to 1. It then walks the attributes again,
 * maps each name through wdg_style_table to a key code, and apply_style_key writes the value into
 * the style. Alignment is collected along the way and used only for the font. style_event frees
 * the font and path on DESTROY.
 */
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

namespace {

void apply_style_key(widget_item_t* widget, int32_t code, const char* value, int32_t& halign,
                     int32_t& valign) {
    widget_style_t& s = widget->style;
    switch (code) {
        case WDG_KEY_BAC:
            // BAC sets all four border colours at once; a later BTC, BBC, BLC or BRC in the list
            // overrides one side.
            wdg_parse_color(value, s.border_top);
            wdg_parse_color(value, s.border_bottom);
            wdg_parse_color(value, s.border_left);
            wdg_parse_color(value, s.border_right);
            break;
        case WDG_KEY_BTC:
            wdg_parse_color(value, s.border_top);
            break;
        case WDG_KEY_BBC:
            wdg_parse_color(value, s.border_bottom);
            break;
        case WDG_KEY_BLC:
            wdg_parse_color(value, s.border_left);
            break;
        case WDG_KEY_BRC:
            wdg_parse_color(value, s.border_right);
            break;
        case WDG_KEY_FC:
            wdg_parse_color(value, s.fg);
            break;
        case WDG_KEY_BC:
            wdg_parse_color(value, s.bg);
            break;
        case WDG_KEY_TC:
            wdg_parse_color(value, s.text);
            break;
        case WDG_KEY_OC:
            wdg_parse_color(value, s.over);
            break;
        case WDG_KEY_FONT_SIZE:
            s.font_size = wdg_parse_int(value);
            break;
        case WDG_KEY_FONT_BOLD:
            s.font_bold = wdg_parse_int(value);
            break;
        case WDG_KEY_FONT_ITALIC:
            s.font_italic = wdg_parse_int(value);
            break;
        case WDG_KEY_FONT_ENCODING:
            s.font_encoding = wdgParseEncoding(value);
            break;
        case WDG_KEY_FONT_PATH:
            // The old path is freed first, so a repeated key keeps only the last value.
            SYS_MEM_FREE(s.font_path);
            s.font_path = SYS_StrDup(value);
            break;
        case WDG_KEY_TEXT_VALIGN:
            valign = wdgParseAlign(value);
            break;
        case WDG_KEY_TEXT_HALIGN:
            halign = wdgParseAlign(value);
            break;
        case WDG_KEY_BACKGROUND:
            s.background = wdgParseBool(value);
            break;
        case WDG_KEY_BORDER:
            s.border = wdgParseBool(value);
            break;
        case WDG_KEY_ONMOUSE:
            s.on_mouse = wdgParseBool(value);
            break;
        default:
            break;
    }
}

}  // namespace

int32_t style_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    SYS_ClearError();
    widget->type_code = WDG_STYLE;
    if (wdgParseAttributes(widget, count, names, values, 0) != 0) return -1;
    widget_style_t& s = widget->style;
    // These are set after wdgParseAttributes and before the key loop, so BACKGROUND, BORDER and
    // ONMOUSE keys still override them.
    s.background = s.border = s.on_mouse = 1;
    int32_t halign = 0, valign = 3;
    for (int32_t i = 0; i < count; i++) {
        int32_t code = wdgKeyword(wdg_style_table, names[i]);
        // Names that wdgKeyword maps to -1 are skipped.
        if (code != -1) apply_style_key(widget, code, values[i], halign, valign);
    }
    // A copied style's font belongs to the STYLE it came from; this one makes its own or none.
    if (s.font_path) {
        ftLoadFont(s.font_path);
        // Here the font path also serves as the face, where font_init uses the widget name.
        s.font = wdg_new_font(s, s.font_path, halign, valign);
        if (!s.font) {
            SYS_LogLevel(2, "[widget][style][%s:%d:%s()]  ! not enough memory for font.\n", SYS_HERE);
            return sys_fail(ERR_NO_MEMORY);
        }
    } else {
        s.font = nullptr;
    }
    SYS_LogLevel(2, "[widget][style][%s:%d:%s()]  - new widget: %s (%d) : %s id: %d\n", SYS_HERE, "STYLE",
                 WDG_STYLE, s.font_path ? s.font_path : "(null)", widget->id);
    return 0;
}

int32_t style_event(widget_item_t* widget, wm_event_t* event) {
    if (event->type != WDG_EVENT_DESTROY) return 0;
    if (widget->style.font) ftFreeFont(widget->style.font);
    // The pointer is nulled so a second DESTROY does not free the font again.
    widget->style.font = nullptr;
    SYS_MEM_FREE(widget->style.font_path);
    SYS_MEM_FREE(widget->name);
    return 0;
}
