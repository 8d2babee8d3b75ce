// The widget toolkit: sets of widgets loaded from an XML description, one window per set, every
// event of that window offered to every widget in document order.
#pragma once

#include <cstdint>

#include "framework/core/list.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/WM.h"

struct SYS_XML_t;
struct gr_font_t;
struct widget_item_t;
struct widget_type_t;

// Colours are red, green, blue, alpha in 0..1.
struct widget_style_t {
    float border_top[4];
    float border_bottom[4];
    float border_left[4];
    float border_right[4];
    float fg[4];
    float bg[4];
    float over[4];
    float text[4];
    int32_t font_size;
    int32_t font_bold;
    int32_t font_italic;
    int32_t font_encoding;
    char* font_path;  // tracked, owned by the widget
    gr_font_t* font;  // owned by the FONT or STYLE widget that made it, shared by the others
    int32_t background;
    int32_t border;
    int32_t on_mouse;
};

using wdg_callback_t = int32_t (*)(widget_item_t* widget, wm_event_t* event);

// The order of the leading fields up to the type code is read by the applications' callbacks.
struct widget_item_t {
    SYS_List_p set;  // the set's first node when the widget was made, null for the first widget
    const widget_type_t* type;
    wm_window_t* set_window;  // the set's first WINDOW's window when the widget was made
    wm_window_t* window;      // WINDOW only
    int32_t resizeable;
    int32_t dnd;
    int32_t gid;
    int32_t id;
    char* name;
    char* title;
    int32_t type_code;
    char* src;
    char* bg;
    int32_t bg_filter;
    int32_t x, y;
    int32_t x2, y2;
    int32_t auto_id;
    int32_t width, height;
    int32_t text_width, text_height;
    float aspect;
    float depth;
    int32_t member_count;
    int32_t* members;
    int32_t visible;
    int32_t mouse_over;
    int32_t fullscreen;
    int32_t disabled;
    int32_t pressed;
    int32_t value_int;
    float value_float;
    char* value_string;
    widget_style_t style;
    int32_t font_id;
    txBitmap* bitmap;
    wdg_callback_t callback;
};

struct widget_type_t {
    const char* name;
    int32_t code;
    int32_t (*widget_init)(widget_item_t* widget, int32_t count, char** names, char** values);
    int32_t (*widget_event)(widget_item_t* widget, wm_event_t* event);
};

enum : int32_t {
    WDG_WINDOW = 0,
    WDG_BUTTON = 1,
    WDG_IMG = 2,
    WDG_FRAME = 3,
    WDG_LINE = 4,
    WDG_LABEL = 5,
    WDG_FONT = 6,
    WDG_GROUP = 7,
    WDG_CHECKBOX = 8,
    WDG_RADIOBUTTON = 9,
    WDG_STYLE = 10,
    WDG_PROGRESS = 11,
};

// The toolkit's own events travel in a wm_event_t whose other fields are zero.
enum : int32_t {
    WDG_EVENT_DRAW = 3,
    WDG_EVENT_DESTROY = 5,
    WDG_EVENT_SHOW = 6,
    WDG_EVENT_HIDE = 7,
    WDG_EVENT_ENABLE = 8,
    WDG_EVENT_DISABLE = 9,
    WDG_EVENT_CHANGED = 10,
};

// The twelve types in table order, ended by a null entry.
extern const widget_type_t widget_types[13];

// Incremented at the start of every load; a set's automatic ids are base, base + 1, ...
extern int32_t wdg_auto_id_base;

int32_t wdgInit();
// mode 0: the source is the XML text, 1: a file name of the file layer.
SYS_List_p wdgLoad(int32_t mode, const char* source);
int32_t wdgUnload(SYS_List_p set);
int32_t wdgDrawAll(SYS_List_p set);
int32_t wdgUpdate(SYS_List_p set);
int32_t wdgShowAll(SYS_List_p set);
int32_t wdgHideAll(SYS_List_p set);
int32_t wdgShow(widget_item_t* widget);
int32_t wdgHide(widget_item_t* widget);
int32_t wdgEnable(widget_item_t* widget);
int32_t wdgDisable(widget_item_t* widget);
int32_t wdgEnableDraw(widget_item_t* widget);
int32_t wdgChanged(widget_item_t* widget);
widget_item_t* wdgFindById(SYS_List_p set, int32_t id);
widget_item_t* wdgFindByType(SYS_List_p set, int32_t type_code);
int32_t wdgGetPosition(widget_item_t* widget, int32_t* x, int32_t* y);
int32_t wdgGetSize(widget_item_t* widget, int32_t* width, int32_t* height);
int32_t wdgSetPosition(widget_item_t* widget, int32_t x, int32_t y);
int32_t wdgSetSize(widget_item_t* widget, int32_t width, int32_t height);
int32_t wdgSetTitle(widget_item_t* widget, const char* text);
int32_t wdgSetSource(widget_item_t* widget, const char* text);
int32_t wdgSetCallback(widget_item_t* widget, wdg_callback_t callback);
int32_t wdgSetCallbackAll(SYS_List_p set, wdg_callback_t callback);
int32_t wdgGetValueInt(widget_item_t* widget);
float wdgGetValueFloat(widget_item_t* widget);
const char* wdgGetValueString(widget_item_t* widget);
// The window callback of every WINDOW's window: offers the event to the set the window holds.
int32_t wdgWindowEvent(wm_event_t* event);

// The loader's scanner callbacks.
void XML_open(SYS_XML_t* xml, const char* name, int32_t count, char** names, char** values);
void XML_data(SYS_XML_t* xml, const char* name, int32_t count, char** names, char** values, const char* text);
void XML_close(SYS_XML_t* xml, const char* name);
