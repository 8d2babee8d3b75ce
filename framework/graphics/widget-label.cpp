/*
 * A LABEL widget renders its title into a canvas the size of the widget and draws only the part
 * the text covers. label_init sets a 256 by 32 default size, requires a font, names the canvas and
 * creates it. SHOW fills the canvas and uploads it, CHANGED fills it and reloads it, and DRAW
 * binds it by name. DESTROY unloads it and frees the widget's strings.
 */
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

namespace {

// Background colour over the whole canvas, then the title in the text colour.
void render_label(widget_item_t* widget) {
    txBitmap* canvas = widget->bitmap;
    wdgFillPixels(reinterpret_cast<uint32_t*>(canvas->data[0]), canvas->sizes[0], widget->style.bg);
    // The font takes the style.text colour before each render, so the text and background both
    // follow the current style.
    ftSetColor(widget->style.font, wdgPackColor(widget->style.text));
    wdg_render(widget, widget->title);
}

}  // namespace

int32_t label_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    SYS_ClearError();
    widget->type_code = WDG_LABEL;
    widget->depth = 1.0f;
    widget->width = 256;
    widget->height = 32;
    wdg_default_style(widget, WDG_STYLE_LABEL);
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    if (wdg_font_from_id(widget) != 0) {
        SYS_LogLevel(2, "[widget][label][%s:%d:%s()]  ! font id not found.\n", SYS_HERE);
        return sys_fail(ERR_INVALID_ARGUMENT);
    }
    wdg_name_canvas(widget, "label-%d");
    // The canvas is created after parsing, so its size is the widget size as parsed.
    widget->bitmap = txCreateDummy(2, widget->width, widget->height);
    SYS_LogLevel(2,
                 "[widget][label][%s:%d:%s()]  - new widget: %s (%d) : %d, %d, %d %dx%d title: '%s'\n"
                 "   - texture id: %s\n",
                 SYS_HERE, "LABEL", WDG_LABEL, widget->x, widget->y, widget->auto_id, widget->text_width,
                 widget->text_height, widget->title ? widget->title : "(null)", widget->name);
    return 0;
}

int32_t label_event(widget_item_t* widget, wm_event_t* event) {
    switch (event->type) {
        case WDG_EVENT_SHOW:
            if (!widget->bitmap) return 0;
            render_label(widget);
            wdg_upload_canvas(widget);
            return 0;
        case WDG_EVENT_CHANGED:
            // During its own initialisation a colour attribute arrives before the canvas exists.
            if (!widget->bitmap) return 0;
            render_label(widget);
            wdg_reload_canvas(widget);
            return 0;
        case WDG_EVENT_DRAW: {
            if (!widget->visible) return 0;
            gl.glEnable(GL_TEXTURE_2D);
            tmBind(widget->name);
            gl.glEnable(GL_BLEND);
            gl.glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
            wdg_color(widget->style.text);
            if (!widget->bitmap) return 0;
            int32_t x = widget->x, top = wdg_top(widget), tw = widget->text_width, th = widget->text_height;
            // Texture coordinates cover only the rendered text: 100 wide text on a 256 wide canvas
            // gives s = 0.390625.
            float s = static_cast<float>(tw) / static_cast<float>(widget->bitmap->width);
            float t = static_cast<float>(th) / static_cast<float>(widget->bitmap->height);
            // The quad has the text's size, not the widget's, and is placed at x and top.
            wdg_textured_quad({0, t, 0, 0, s, 0, s, t}, {x, top - th, x, top, x + tw, top, x + tw, top - th});
            return 0;
        }
        case WDG_EVENT_DESTROY:
            // A non-null bitmap means the canvas was registered under name.
            if (widget->bitmap) tmUnload(widget->name);
            SYS_MEM_FREE(widget->name);
            SYS_MEM_FREE(widget->title);
            SYS_MEM_FREE(widget->src);
            SYS_MEM_FREE(widget->bg);
            return 0;
        default:
            return 0;
    }
}
