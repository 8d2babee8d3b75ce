/*
 * A PROGRESS widget draws a bar filled to value_float, taken as a fraction from 0 to 1, with the
 * percentage as text. Mouse events are handled as for a button. Each draw rebuilds the text
 * canvas, and DESTROY unloads the canvas by name.
 */
#include <cstdio>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

int32_t progress_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    SYS_ClearError();
    widget->type_code = WDG_PROGRESS;
    widget->depth = 1.0f;
    // Named before parsing, so a NAME attribute replaces it.
    wdg_name_canvas(widget, "progress-%d");
    wdg_default_style(widget, WDG_STYLE_PROGRESS);
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    widget->bitmap = txCreateDummy(2, 512, 64);
    SYS_LogLevel(2, "[widget][progress][%s:%d:%s()]  - new widget: %s (%d) : %d,%d %d,%d %f\n", SYS_HERE,
                 "PROGRESS", WDG_PROGRESS, widget->x, widget->y, widget->x2, widget->y2,
                 static_cast<double>(widget->depth));
    return 0;
}

namespace {

void draw_progress(widget_item_t* widget) {
    int32_t x = widget->x, top = wdg_top(widget), h = widget->height;
    gl.glDisable(GL_TEXTURE_2D);
    gl.glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    wdgDrawBackground(widget);
    wdgDrawBorder(widget);
    float f = widget->value_float;
    if (!(f >= 0.0f)) f = 0.0f;  // also not a number
    if (f > 1.0f) f = 1.0f;
    // A width of 103 gives a span of 100, so a value of 0.42 fills 42 pixels. Widths of 3 or less
    // give no bar.
    int32_t span = widget->width > 3 ? widget->width - 3 : 0;
    int32_t bar = wdg_float_to_int(f * static_cast<float>(span));
    wdg_color(widget->style.fg);
    // The bar is inset 2 pixels from x and from both the top and bottom edges.
    wdg_quad({x + 2, top - 2, x + 2, top - h + 2, x + bar + 2, top - h + 2, x + bar + 2, top - 2});
    char text[16];
    // The text is the value times 100 with one decimal, so 0.42 shows as 42.0%.
    std::snprintf(text, sizeof text, "%.1f%%", static_cast<double>(widget->value_float * 100.0f));
    // The canvas is cleared, rendered and reloaded on every draw so the text follows the value.
    wdg_clear_canvas(widget);
    wdg_render(widget, text);
    wdg_reload_canvas(widget);
    wdgDrawText(x + (widget->width - widget->text_width) / 2, top - (h - widget->text_height) / 2 - 2,
                widget);
}

}  // namespace

int32_t progress_event(widget_item_t* widget, wm_event_t* event) {
    switch (event->type) {
        case WM_EVENT_MOUSE:
            // This sets mouse_over and pressed and calls the callback, just as for a button.
            return button_event(widget, event);
        case WDG_EVENT_DRAW:
            if (widget->visible) draw_progress(widget);
            return 0;
        case WDG_EVENT_DESTROY:
            tmUnload(widget->name);
            SYS_MEM_FREE(widget->name);
            return 0;
        default:
            return 0;
    }
}
