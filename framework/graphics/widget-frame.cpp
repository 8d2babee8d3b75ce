/*
 * A plain FRAME widget draws a background and border, and on SHOW derives the height from the
 * width when only the width is given.
 */
#include "framework/core/log.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

int32_t frame_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    widget->type_code = WDG_FRAME;
    widget->aspect = 1.0f;
    wdg_default_style(widget, WDG_STYLE_FRAME);
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    SYS_LogLevel(2, "[widget][frame][%s:%d:%s()]  - new widget: %s (%d) : %d, %d, %d %dx%d\n", SYS_HERE,
                 "FRAME", WDG_FRAME, widget->x, widget->y, widget->auto_id, widget->width, widget->height);
    return 0;
}

int32_t frame_event(widget_item_t* widget, wm_event_t* event) {
    if (event->type == WDG_EVENT_SHOW) {
        // A width of 200 with aspect 0.5 gives a height of 100. A height that is already set, or a
        // zero width, is left as is.
        if (widget->width != 0 && widget->height == 0)
            widget->height = wdg_float_to_int(static_cast<float>(widget->width) * widget->aspect);
    } else if (event->type == WDG_EVENT_DRAW && widget->visible) {
        // Texturing is off, so the background and border draw as flat colour.
        gl.glDisable(GL_TEXTURE_2D);
        gl.glBlendFunc(GL_SRC_COLOR, GL_DST_COLOR);
        wdgDrawBackground(widget);
        wdgDrawBorder(widget);
    }
    return 0;
}
