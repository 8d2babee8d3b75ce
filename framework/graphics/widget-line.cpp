/*
 * A LINE widget draws one segment from (x, y) to (x2, y2) in the fg colour, using depth as the
 * line width.
 */
#include "framework/core/log.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

int32_t line_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    widget->type_code = WDG_LINE;
    widget->depth = 1.0f;
    wdg_default_style(widget, WDG_STYLE_LABEL);
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    SYS_LogLevel(2, "[widget][line][%s:%d:%s()]  - new widget: %s (%d) : %d, %d %d, %d %f\n", SYS_HERE,
                 "LINE", WDG_LINE, widget->x, widget->y, widget->x2, widget->y2,
                 static_cast<double>(widget->depth));
    return 0;
}

int32_t line_event(widget_item_t* widget, wm_event_t* event) {
    if (event->type != WDG_EVENT_DRAW || !widget->visible) return 0;
    // Each end's y is converted separately, so the two ends may sit at different heights.
    int32_t top1 = wdg_top_of(widget, widget->y), top2 = wdg_top_of(widget, widget->y2);
    gl.glDisable(GL_TEXTURE_2D);
    gl.glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    // depth is 1.0 unless parsing set another width.
    gl.glLineWidth(widget->depth);
    wdg_color(widget->style.fg);
    gl.glBegin(GL_LINES);
    gl.glVertex2i(widget->x, top1);
    gl.glVertex2i(widget->x2, top2);
    gl.glEnd();
    return 0;
}
