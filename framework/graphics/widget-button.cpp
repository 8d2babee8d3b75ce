/*
 * Builds and handles the BUTTON widget, which is drawn either from a texture named by src or as a
 * background, border and title rendered into its own canvas. button_init sets defaults, parses
 * attributes and, when there is no src, requires a font before it creates and names the canvas.
 * button_event tracks hover and press from mouse events and draws by whichever path init chose. It
 * also sizes a textured button on SHOW, re-renders the title on CHANGED and releases textures and
 * strings on DESTROY.
 */
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

int32_t button_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    SYS_ClearError();
    widget->type_code = WDG_BUTTON;
    widget->aspect = 1.0f;
    wdg_default_style(widget, WDG_STYLE_BUTTON);
    // A parsing failure returns -1 directly, while the font failure below goes through sys_fail.
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    if (widget->src) {
        SYS_LogLevel(2, "[widget][button][%s:%d:%s()]  button texture: %s\n", SYS_HERE, widget->src);
    } else {
        if (wdg_font_from_id(widget) != 0) {
            SYS_LogLevel(2, "[widget][button][%s:%d:%s()]  ! requested font do not be there.\n", SYS_HERE);
            // The title is freed before failing, because no canvas is made to show it.
            SYS_MEM_FREE(widget->title);
            return sys_fail(ERR_INVALID_ARGUMENT);
        }
        // The canvas is a fixed 512 by 64 whatever the button's width. wdg_render draws the title
        // into it, and the name set by wdg_name_canvas is what DESTROY later unloads.
        widget->bitmap = txCreateDummy(2, 512, 64);
        wdg_render(widget, widget->title);
        wdg_name_canvas(widget, "label-%d");
    }
    SYS_LogLevel(
        2,
        "[widget][button][%s:%d:%s()]  - new widget: %s (%d) : %s %d, %d, %d %dx%d fontid: %d '%s' '%s' "
        "%dx%d\n",
        SYS_HERE, "BUTTON", WDG_BUTTON, widget->bg ? widget->bg : "(null)", widget->x, widget->y,
        widget->auto_id, widget->width, widget->height, widget->font_id,
        widget->title ? widget->title : "(null)", widget->name ? widget->name : "(null)", widget->text_width,
        widget->text_height);
    return 0;
}

namespace {

void draw_image_button(widget_item_t* widget) {
    // Disabled outranks pressed, which outranks hover, and the state picks one of the four bands
    // below.
    int32_t state = widget->disabled ? 3 : widget->pressed ? 2 : widget->mouse_over ? 1 : 0;
    int32_t x = widget->x, w = widget->width, h = widget->height, top = wdg_top(widget);
    tmBind(widget->src);
    gl.glDisable(GL_BLEND);
    wdg_color(widget->style.fg);
    // Four bands of equal height from the top: normal, mouse over, pressed, disabled.
    float v = static_cast<float>(state) * 0.25f;
    // A pressed button has state 2, so v is 0.5 and the quad samples from 0.5 to 0.75; the lower
    // screen edge, top - h, gets the larger v.
    wdg_textured_quad({0, v + 0.25f, 0, v, 1, v, 1, v + 0.25f},
                      {x, top - h, x, top, x + w, top, x + w, top - h});
}

}  // namespace

int32_t button_event(widget_item_t* widget, wm_event_t* event) {
    switch (event->type) {
        case WM_EVENT_MOUSE:
            if (!wdg_takes_mouse(widget)) return 0;
            // Both flags are cleared first, so a mouse event outside the button drops hover and
            // press. pressed is set again only while the left button is held over it.
            widget->mouse_over = 0;
            widget->pressed = 0;
            if (!wdg_hit(widget, event)) return 0;
            widget->mouse_over = 1;
            if (event->mouse.left) widget->pressed = 1;
            // Only a hit reaches the callback; a miss returns 0.
            return wdg_call_back(widget, event);
        case WDG_EVENT_DRAW:
            if (!widget->visible) return 0;
            if (widget->src) {
                draw_image_button(widget);
            } else {
                int32_t top = wdg_top(widget);
                gl.glDisable(GL_BLEND);
                gl.glDisable(GL_TEXTURE_2D);
                wdgDrawBackground(widget);
                wdgDrawBorder(widget);
                // The title is centred, so a 100 wide button with 40 wide text starts the text at
                // x + 30.
                wdgDrawText(widget->x + (widget->width - widget->text_width) / 2,
                            top - (widget->height - widget->text_height) / 2, widget);
            }
            return 0;
        case WDG_EVENT_SHOW:
            if (widget->visible && widget->src) {
                tmLoad(widget->src, 1);
                const txBitmap* image = tmGetBitmap(widget->src);
                if (image) {
                    widget->width = image->width;
                    // The height is one quarter of the image, since it holds four state bands, so
                    // a 256 high image gives 64. This happens only while the button is visible.
                    widget->height = image->height / 4;
                }
            }
            return 0;
        case WDG_EVENT_CHANGED:
            if (!widget->bitmap) return 0;
            wdg_clear_canvas(widget);
            wdg_render(widget, widget->title);
            wdg_reload_canvas(widget);
            return 0;
        case WDG_EVENT_DESTROY:
            // The canvas is unloaded by its name and the texture by its src path.
            if (widget->bitmap) tmUnload(widget->name);
            if (widget->src) tmUnload(widget->src);
            SYS_MEM_FREE(widget->title);
            SYS_MEM_FREE(widget->name);
            return 0;
        default:
            return 0;
    }
}
