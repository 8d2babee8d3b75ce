/*
 * Implements the WINDOW widget type. window_init turns the element's attributes into a platform
 * window whose callback is wdgWindowEvent. window_event handles that window's events and the
 * toolkit's own events. Drawing clears the whole window in the style's background colour and, when
 * a BG image is named, stretches that image over the window. Because of the clear, the WINDOW must
 * draw before the other widgets of its set, which list order gives when it comes first. The show
 * event loads the background texture before the first draw, and the destroy event gives back the
 * window and its texts.
 */
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

namespace {

// The projection maps one unit to one pixel of the size the window manager reports, with the
// origin at the bottom left and z from -10 to 10. The viewport takes the widget's stored size.
void draw_window(widget_item_t* widget) {
    wmMakeCurrent(widget->window);
    gl.glViewport(0, 0, widget->width, widget->height);
    const float(&bg)[4] = widget->style.bg;
    gl.glClearColor(bg[0], bg[1], bg[2], bg[3]);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glDisable(GL_LIGHTING);
    gl.glDisable(GL_TEXTURE_2D);
    gl.glDisable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glEnable(GL_LINE_SMOOTH);
    gl.glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    gl.glLineWidth(1.0f);
    gl.glShadeModel(GL_SMOOTH);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    auto w = static_cast<int32_t>(wmParam(widget->window, WM_WIDTH, 0));
    auto h = static_cast<int32_t>(wmParam(widget->window, WM_HEIGHT, 0));
    gl.glOrtho(0, w, 0, h, -10, 10);
    // Without a background name the frame is only the cleared colour. With one, texturing is
    // switched on and stays on for the widgets drawn after it.
    if (!widget->bg) return;
    gl.glEnable(GL_TEXTURE_2D);
    tmBind(widget->bg);
    // The style's fg colour is set for the background quad.
    wdg_color(widget->style.fg);
    // The image's first row at the top.
    wdg_textured_quad({0, 0, 0, 1, 1, 1, 1, 0}, {0, h, 0, 0, w, 0, w, h});
}

}  // namespace

// The defaults are position -1 (which means centre) and 640 by 480, and the attributes may
// override any of them. A failed parse returns -1 before a window exists, so the loader only frees
// the record.
int32_t window_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    auto screen_width = static_cast<int32_t>(wmParam(nullptr, WM_SCREEN_WIDTH, 0));
    auto screen_height = static_cast<int32_t>(wmParam(nullptr, WM_SCREEN_HEIGHT, 0));
    widget->type_code = WDG_WINDOW;
    widget->x = widget->y = -1;
    widget->width = 640;
    widget->height = 480;
    wdg_default_style(widget, WDG_STYLE_WINDOW);
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    // Without X and Y the dialog is centred on the display.
    if (widget->x == -1) widget->x = (screen_width - widget->width) / 2;
    // Example: on a 1920 by 1080 display, a 640 by 480 dialog gets x = 640 and y = 300. An
    // explicit X or Y of -1 is centred as well.
    if (widget->y == -1) widget->y = (screen_height - widget->height) / 2;
    // The window sends every event through wdgWindowEvent, which finds the set through the user
    // data that wdgLoad stores after parsing.
    widget->window = wmCreateWindow(widget->x, widget->y, widget->width, widget->height);
    wmParam(widget->window, WM_TITLE, reinterpret_cast<intptr_t>(widget->title));
    wmParam(widget->window, WM_CALLBACK, reinterpret_cast<intptr_t>(wdgWindowEvent));
    wmParam(widget->window, WM_RESIZABLE, widget->resizeable);
    wmParam(widget->window, WM_DND, widget->dnd);
    SYS_LogLevel(2, "[widget][window][%s:%d:%s()]  - new widget: WINDOW (%d) : %d, %d %dx%d (%d)\n", SYS_HERE,
                 widget->id, widget->x, widget->y, widget->width, widget->height, widget->fullscreen);
    return 0;
}

// Key, mouse, window, draw, show and type 4 events end in wdg_call_back. Destroy, hide and every
// other type return 0 without reaching it.
int32_t window_event(widget_item_t* widget, wm_event_t* event) {
    switch (event->type) {
        case WM_EVENT_KEY:
        case WM_EVENT_MOUSE:
        case WM_EVENT_WINDOW:
            // On an activation, this window's context is made current again so that later GL calls
            // go to it.
            if (event->type == WM_EVENT_WINDOW && event->conf.code == 3) wmMakeCurrent(widget->window);
            break;
        case WDG_EVENT_DRAW:
            // A hidden window neither draws nor reaches the callback.
            if (!widget->visible) return 0;
            draw_window(widget);
            break;
        case 4:
            break;
        case WDG_EVENT_DESTROY:
            // The texture is unloaded by its name before that name is freed, and the window
            // pointer is nulled once the window is gone.
            wmDestroyWindow(widget->window);
            widget->window = nullptr;
            SYS_MEM_FREE(widget->title);
            if (widget->bg) tmUnload(widget->bg);
            SYS_MEM_FREE(widget->bg);
            SYS_MEM_FREE(widget->src);
            SYS_MEM_FREE(widget->name);
            return 0;
        case WDG_EVENT_SHOW:
            // Only a widget already marked visible shows; wdgShow and wdgShowAll set the mark
            // before sending this event.
            if (!widget->visible) return 0;
            SYS_LogLevel(2, "[widget][window][%s:%d:%s()]  - show window.\n", SYS_HERE);
            wmShowWindow(widget->window);
            SYS_LogLevel(2, "[widget][window][%s:%d:%s()]  - load texutre.\n", SYS_HERE);
            // The background texture is loaded here, with the filter from the attributes, so that
            // the draw just below can bind it.
            if (widget->bg) tmLoad(widget->bg, widget->bg_filter);
            draw_window(widget);
            break;
        case WDG_EVENT_HIDE:
            SYS_LogLevel(2, "[widget][window][%s:%d:%s()]  ! hide window (%s).\n", SYS_HERE,
                         widget->title ? widget->title : "(null)");
            wmHideWindow(widget->window);
            return 0;
        default:
            return 0;
    }
    return wdg_call_back(widget, event);
}
