/*
 * Shared code for the CHECKBOX and RADIOBUTTON widgets, plus the CHECKBOX entry points.
 * toggle_init stores the type code passed in, requires a font and renders the title into a 512 by
 * 64 canvas. toggle_event draws a small box with a mark when value_int is nonzero, redraws the
 * title on CHANGED and frees on DESTROY. checkbox_init and checkbox_event wrap these, and the
 * event handler adds mouse hover and toggling.
 */
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

int32_t toggle_init(widget_item_t* widget, int32_t code, int32_t count, char** names, char** values) {
    SYS_ClearError();
    widget->type_code = code;
    widget->aspect = 1.0f;
    wdg_default_style(widget, WDG_STYLE_BUTTON);
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    if (wdg_font_from_id(widget) != 0) {
        // The code only chooses the tag of the log line; both widget kinds fail the same way.
        if (code == WDG_CHECKBOX)
            SYS_LogLevel(2, "[widget][checkbox][%s:%d:%s()]  ! requested font do not be there.\n", SYS_HERE);
        else
            SYS_LogLevel(2, "[widget][radiobutton][%s:%d:%s()]  ! requested font do not be there.\n",
                         SYS_HERE);
        SYS_MEM_FREE(widget->title);
        return sys_fail(ERR_INVALID_ARGUMENT);
    }
    widget->bitmap = txCreateDummy(2, 512, 64);
    wdg_render(widget, widget->title);
    wdg_name_canvas(widget, "label-%d");
    return 0;
}

int32_t toggle_event(widget_item_t* widget, wm_event_t* event) {
    switch (event->type) {
        case WDG_EVENT_DRAW: {
            if (!widget->visible) return 0;
            // cy centres the 10 pixel box vertically, so a height of 20 puts it at top - 5 and the
            // box spans cy down to cy - 10.
            int32_t x = widget->x, top = wdg_top(widget), cy = top - (widget->height - 10) / 2;
            gl.glDisable(GL_TEXTURE_2D);
            gl.glDisable(GL_BLEND);
            wdgDrawBackground(widget);
            wdgDrawBorder(widget);
            wdg_color(widget->style.fg);
            // The outer 10 by 10 box at x+5..x+15 is drawn in fg, then an 8 by 8 interior in bg,
            // which leaves a one pixel frame.
            wdg_quad({x + 5, cy, x + 5, cy - 10, x + 15, cy - 10, x + 15, cy});
            wdg_color(widget->style.bg);
            wdg_quad({x + 6, cy - 1, x + 6, cy - 9, x + 14, cy - 9, x + 14, cy - 1});
            if (widget->value_int != 0) {
                wdg_color(widget->style.fg);
                // The mark is a 5 by 5 square inside the interior, drawn only when value_int is
                // nonzero.
                wdg_quad({x + 8, cy - 8, x + 8, cy - 3, x + 13, cy - 3, x + 13, cy - 8});
            }
            // The title starts at x + 20, to the right of the box, centred vertically and one
            // pixel lower.
            wdgDrawText(x + 20, top - (widget->height - widget->text_height) / 2 - 1, widget);
            return 0;
        }
        case WDG_EVENT_CHANGED:
            // The next draw uploads the canvas again.
            if (!widget->bitmap) return 0;
            tmUnload(widget->name);
            wdg_clear_canvas(widget);
            wdg_render(widget, widget->title);
            return 0;
        case WDG_EVENT_DESTROY:
            if (widget->bitmap) tmUnload(widget->name);
            SYS_MEM_FREE(widget->title);
            SYS_MEM_FREE(widget->name);
            return 0;
        default:
            return 0;
    }
}

int32_t checkbox_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    // Any failure in toggle_init becomes -1 here, whatever error toggle_init set.
    if (toggle_init(widget, WDG_CHECKBOX, count, names, values) != 0) return -1;
    SYS_LogLevel(
        2,
        "[widget][checkbox][%s:%d:%s()]  - new widget: %s (%d) : %s %d, %d, %d %dx%d fontid: %d '%s' '%s' "
        "%dx%d\n",
        SYS_HERE, "CHECKBOX", WDG_CHECKBOX, widget->bg ? widget->bg : "(null)", widget->x, widget->y,
        widget->auto_id, widget->width, widget->height, widget->font_id,
        widget->title ? widget->title : "(null)", widget->name, widget->text_width, widget->text_height);
    return 0;
}

int32_t checkbox_event(widget_item_t* widget, wm_event_t* event) {
    // Every other event, DRAW included, goes to the shared toggle handler.
    if (event->type != WM_EVENT_MOUSE) return toggle_event(widget, event);
    if (!wdg_takes_mouse(widget)) return 0;
    // Only mouse_over is cleared, and a checkbox never sets pressed.
    widget->mouse_over = 0;
    if (!wdg_hit(widget, event)) return 0;
    widget->mouse_over = 1;
    // Every hitting event with the button held toggles: the press and each move while held.
    if (event->mouse.left) widget->value_int = widget->value_int == 0 ? 1 : 0;
    // The callback runs on every hit, whether or not the value changed.
    return wdg_call_back(widget, event);
}
