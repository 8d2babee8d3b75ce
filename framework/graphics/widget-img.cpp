/*
 * An IMG widget shows the texture named by src as a blended quad and reports mouse hits to its
 * callback. Nothing is loaded at init. SHOW loads the texture with bg_filter, keeps the bitmap
 * pointer and fills any missing size from it, and DRAW binds by src. DESTROY unloads and frees src
 * and drops the pointer.
 */
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

namespace {

// The size from the image: a missing width takes the image's, a missing height follows the
// width at the widget's aspect.
void size_from_image(widget_item_t* widget, const txBitmap* image) {
    // A width of 0 takes the image's width, and then the image's height as well if the height is
    // also 0; a height already set is kept.
    if (widget->width == 0) {
        widget->width = image->width;
        if (widget->height == 0) widget->height = image->height;
    } else if (widget->height == 0) {
        // A width of 100 on a 200 by 50 image at aspect 1 gives 100 / 200 * 50 = 25.
        float height = static_cast<float>(widget->width) / static_cast<float>(image->width) *
                       static_cast<float>(image->height) * widget->aspect;
        widget->height = wdg_float_to_int(height);
        // A result that rounds to 0 falls back to the image's own height.
        if (widget->height == 0) widget->height = image->height;
    }
}

}  // namespace

int32_t img_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    widget->type_code = WDG_IMG;
    widget->aspect = 1.0f;
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    // A missing src is only logged: init still succeeds, and SHOW and DRAW then do nothing.
    if (!widget->src)
        SYS_LogLevel(2, "[widget][img][%s:%d:%s()]  ! widget_img: texture is not defined.\n", SYS_HERE);
    SYS_LogLevel(2, "[widget][img][%s:%d:%s()]  - new widget: %s (%d) : %s %d, %d, %d %dx%d %d\n", SYS_HERE,
                 "IMG", WDG_IMG, widget->src ? widget->src : "(null)", widget->x, widget->y, widget->auto_id,
                 widget->width, widget->height, widget->bg_filter);
    return 0;
}

int32_t img_event(widget_item_t* widget, wm_event_t* event) {
    switch (event->type) {
        case WDG_EVENT_SHOW:
            if (widget->visible && widget->src) {
                tmLoad(widget->src, widget->bg_filter);
                widget->bitmap = tmGetBitmap(widget->src);
                // A zero width would be a divisor in size_from_image, so such a bitmap leaves the
                // size untouched.
                if (widget->bitmap && widget->bitmap->width > 0) size_from_image(widget, widget->bitmap);
            }
            return 0;
        case WDG_EVENT_DRAW:
            if (widget->visible && widget->src) {
                int32_t x = widget->x, w = widget->width, h = widget->height, top = wdg_top(widget);
                gl.glEnable(GL_TEXTURE_2D);
                tmBind(widget->src);
                gl.glEnable(GL_BLEND);
                gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                wdg_color(widget->style.fg);
                // The quad covers the whole texture, with v at 1 on the lower edge top - h and 0
                // at top.
                wdg_textured_quad({0, 1, 0, 0, 1, 0, 1, 1}, {x, top - h, x, top, x + w, top, x + w, top - h});
                // Blending is turned off again after the quad.
                gl.glDisable(GL_BLEND);
            }
            return 0;
        case WM_EVENT_MOUSE:
            if (!wdg_takes_mouse(widget)) return 0;
            widget->mouse_over = 0;
            if (!wdg_hit(widget, event)) return 0;
            // The record is shared: the widgets after this one see the position relative to it.
            event->mouse.x = event->mouse.x - widget->x - 1;
            event->mouse.y = event->mouse.y - widget->y - 1;
            widget->mouse_over = 1;
            return wdg_call_back(widget, event);
        case WDG_EVENT_DESTROY:
            if (widget->src) {
                tmUnload(widget->src);
                SYS_MEM_FREE(widget->src);
            }
            // bitmap came from tmGetBitmap, so it is only dropped here, not freed.
            widget->bitmap = nullptr;
            return 0;
        default:
            return 0;
    }
}
