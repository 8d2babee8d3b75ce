/*
 * Creates a FONT widget that holds a font object in its style and frees it on DESTROY.
 * wdg_new_font is shared with STYLE: it takes encoding, size, bold and italic from the style, and
 * maps bold to weight 800 and anything else to 100.
 */
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

gr_font_t* wdg_new_font(widget_style_t& s, const char* face, int32_t halign, int32_t valign) {
    gr_font_t* font = ftNewFont(s.font_encoding, 0xFFFFFFFFu, halign, valign);
    // A null from ftNewFont is returned unchanged, and callers treat it as out of memory.
    if (font) ftSetFont(font, face, s.font_size, s.font_bold ? 800 : 100, s.font_italic);
    return font;
}

int32_t font_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    SYS_ClearError();
    widget->type_code = WDG_FONT;
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    widget_style_t& s = widget->style;
    // The face is registered under its path; NAME picks the face the font uses.
    if (s.font_path) ftLoadFont(s.font_path);
    // Alignments 0 and 3 are the same defaults that style_init starts from.
    s.font = wdg_new_font(s, widget->name, 0, 3);
    if (!s.font) {
        SYS_LogLevel(2, "[widget][font][%s:%d:%s()]  ! not enough memory for font.\n", SYS_HERE);
        return sys_fail(ERR_NO_MEMORY);
    }
    SYS_LogLevel(
        2, "[widget][font][%s:%d:%s()]  - new widget: %s (%d) : %s id: %d bold: %d italic: %d encoding: %d\n",
        SYS_HERE, "FONT", WDG_FONT, widget->name ? widget->name : "(null)", widget->id, s.font_bold,
        s.font_italic, s.font_encoding);
    if (s.font_path)
        SYS_LogLevel(2, "[widget][font][%s:%d:%s()]    - font file: %s\n", SYS_HERE, s.font_path);
    return 0;
}

int32_t font_event(widget_item_t* widget, wm_event_t* event) {
    if (event->type != WDG_EVENT_DESTROY) return 0;
    if (widget->style.font) ftFreeFont(widget->style.font);
    // The pointer is nulled so a repeated DESTROY skips ftFreeFont.
    widget->style.font = nullptr;
    SYS_MEM_FREE(widget->name);
    return 0;
}
