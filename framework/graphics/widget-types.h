// The widget types' pairs of functions and what they share; for the toolkit's own sources.
#pragma once

#include <cstdint>

#include "framework/graphics/widget.h"

#define WIDGET_TYPE(stem)                                                                   \
    int32_t stem##_init(widget_item_t* widget, int32_t count, char** names, char** values); \
    int32_t stem##_event(widget_item_t* widget, wm_event_t* event)

WIDGET_TYPE(window);
WIDGET_TYPE(button);
WIDGET_TYPE(img);
WIDGET_TYPE(frame);
WIDGET_TYPE(line);
WIDGET_TYPE(label);
WIDGET_TYPE(font);
WIDGET_TYPE(group);
WIDGET_TYPE(checkbox);
WIDGET_TYPE(radiobutton);
WIDGET_TYPE(style);
WIDGET_TYPE(progress);

#undef WIDGET_TYPE

// CHECKBOX and RADIOBUTTON share their initialisation up to the log line, and all their events
// but the mouse.
int32_t toggle_init(widget_item_t* widget, int32_t code, int32_t count, char** names, char** values);
int32_t toggle_event(widget_item_t* widget, wm_event_t* event);

// Sends a toolkit event of that type (all other fields zero) to the widget; 0.
int32_t wdg_send_event(widget_item_t* widget, int32_t type);
// Frees the widget record with what the record itself owns beyond the type's destroy event.
void wdg_release(widget_item_t* widget);

// The widget's top edge in drawing coordinates: the set window's height minus y.
int32_t wdg_top(const widget_item_t* widget);
int32_t wdg_top_of(const widget_item_t* widget, int32_t y);
// The strict hit test of mouse events: edges do not hit.
bool wdg_hit(const widget_item_t* widget, const wm_event_t* event);
// The start of a mouse event for the widgets that take them: visible and not disabled.
bool wdg_takes_mouse(const widget_item_t* widget);
int32_t wdg_call_back(widget_item_t* widget, wm_event_t* event);

// The integer part of a float; 0 for values no int32 holds.
int32_t wdg_float_to_int(float value);

// One quad of four vertices, and one with texture coordinates (s, t) per vertex.
void wdg_quad(const int32_t (&v)[8]);
void wdg_textured_quad(const float (&st)[8], const int32_t (&v)[8]);
void wdg_color(const float (&colour)[4]);

// Copies of the default styles.
enum : int32_t {
    WDG_STYLE_BUTTON,
    WDG_STYLE_PROGRESS,
    WDG_STYLE_FRAME,
    WDG_STYLE_LABEL,
    WDG_STYLE_WINDOW,
};
void wdg_default_style(widget_item_t* widget, int32_t kind);

// A font of the style's encoding, size, weight and slant on the named face, white; null when the
// font renderer refuses the encoding or has no memory.
gr_font_t* wdg_new_font(widget_style_t& style, const char* face, int32_t halign, int32_t valign);

// Canvases of the text widgets: render the title (or a text) with the widget's font, upload
// under the widget's name. The upload first lets go of a canvas of another widget that the
// texture manager holds under the same name (sets loaded one after another share names), so
// that widget's canvas is never freed under it.
void wdg_render(widget_item_t* widget, const char* text);
void wdg_clear_canvas(widget_item_t* widget);
int32_t wdg_upload_canvas(widget_item_t* widget);
int32_t wdg_reload_canvas(widget_item_t* widget);
// Font from FONTID: 0 when there is none to take or it was found, -1 when the id names no widget.
int32_t wdg_font_from_id(widget_item_t* widget);
// "label-%d" or "progress-%d" with the auto id, replacing the name.
void wdg_name_canvas(widget_item_t* widget, const char* format);
