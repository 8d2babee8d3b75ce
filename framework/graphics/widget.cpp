/*
 * Loads widget sets from XML and drives them. The scanner calls XML_open for each element; it
 * matches the tag against widget_types, builds a widget with that type's init, and appends it to a
 * flat list kept in the scanner's user pointer. wdgLoad then hands the list to the first WINDOW's
 * window, so wdgWindowEvent can offer every event of that window to each widget in document order.
 * The other calls walk the list or touch one widget, notifying it through a zero-filled event sent
 * to its type's handler. Most public calls clear the error state first and set it on failure.
 */
#include "framework/graphics/widget.h"

#include <strings.h>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/core/xml.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

// Tags are matched by name without regard to case, and the null name ends the scan. A new type
// needs an entry before that null entry and a larger array.
const widget_type_t widget_types[13] = {
    {"WINDOW", WDG_WINDOW, window_init, window_event},
    {"BUTTON", WDG_BUTTON, button_init, button_event},
    {"IMG", WDG_IMG, img_init, img_event},
    {"FRAME", WDG_FRAME, frame_init, frame_event},
    {"LINE", WDG_LINE, line_init, line_event},
    {"LABEL", WDG_LABEL, label_init, label_event},
    {"FONT", WDG_FONT, font_init, font_event},
    {"GROUP", WDG_GROUP, group_init, group_event},
    {"CHECKBOX", WDG_CHECKBOX, checkbox_init, checkbox_event},
    {"RADIOBUTTON", WDG_RADIOBUTTON, radiobutton_init, radiobutton_event},
    {"STYLE", WDG_STYLE, style_init, style_event},
    {"PROGRESS", WDG_PROGRESS, progress_init, progress_event},
    {nullptr, 0, nullptr, nullptr},
};

// wdgLoad increments this base before parsing, so the first load numbers its widgets from
// 100000001.
int32_t wdg_auto_id_base = 100000000;

namespace {

// Reset by every wdgLoad. It counts the widgets given an id during the current load, including
// those whose init then fails.
int32_t auto_id_counter = 0;

widget_item_t* item(SYS_List_p node) { return static_cast<widget_item_t*>(node->data); }

// Returns the type handler's result; a widget without a type or without a handler answers 0.
int32_t offer(widget_item_t* widget, wm_event_t* event) {
    if (!widget->type || !widget->type->widget_event) return 0;
    return widget->type->widget_event(widget, event);
}

// A toolkit event to one widget; a widget without a type takes none and reports 10.
int32_t send(widget_item_t* widget, int32_t type) {
    wm_event_t event{};
    event.type = type;
    // A typeless widget sets ERR_INVALID_ARGUMENT but still returns 0.
    if (!widget->type) {
        SYS_SetError(ERR_INVALID_ARGUMENT);
        return 0;
    }
    // The handler's result is dropped, so send returns 0 whether or not the type took the event.
    offer(widget, &event);
    return 0;
}

// Returns the first WINDOW in list order, or null when the set is empty or has no WINDOW.
widget_item_t* first_window(SYS_List_p set) {
    for (SYS_List_p node = set; node; node = node->next)
        if (item(node)->type_code == WDG_WINDOW) return item(node);
    return nullptr;
}

// Replaces a tracked text field by a copy of the text.
int32_t store_text(widget_item_t* widget, char* widget_item_t::*field, const char* text) {
    SYS_ClearError();
    if (!widget || !text) return sys_fail(ERR_INVALID_ARGUMENT);
    // The copy is made before the old text is freed, so on ERR_NO_MEMORY the widget keeps its
    // previous text.
    char* copy = SYS_StrDup(text);
    if (!copy) return sys_fail(ERR_NO_MEMORY);
    SYS_MEM_FREE(widget->*field);
    widget->*field = copy;
    return send(widget, WDG_EVENT_CHANGED);
}

}  // namespace

int32_t wdg_send_event(widget_item_t* widget, int32_t type) { return send(widget, type); }

int32_t wdgInit() {
    SYS_ClearError();
    return 0;
}

// Called for every opening tag; a tag that names no type is skipped without an error. Text and
// closing tags do nothing, so nesting is ignored and every widget joins one flat list in document
// order.
void XML_open(SYS_XML_t* xml, const char* name, int32_t count, char** names, char** values) {
    auto set = static_cast<SYS_List_p>(xml->user);
    for (const widget_type_t* type = widget_types; type->name; ++type) {
        if (strcasecmp(type->name, name) != 0) continue;
        // The WINDOW itself, and anything before it, finds no window. Such widgets get a null
        // set_window and leave ERR_NOT_FOUND set, which wdgLoad clears afterwards when the set
        // does have a window.
        widget_item_t* window = first_window(set);
        if (!window) SYS_SetError(ERR_NOT_FOUND);
        auto* widget = static_cast<widget_item_t*>(SYS_MemGet(sizeof(widget_item_t), "new widget"));
        if (!widget) continue;
        widget->set_window = window ? window->window : nullptr;
        widget->type = type;
        // This is the list head before the widget is added, so the first widget gets null.
        widget->set = set;
        // Example: in the first load the base is 100000001, so the third widget built gets
        // 100000003.
        widget->auto_id = wdg_auto_id_base + auto_id_counter++;
        // A widget whose init fails never gets the destroy event; wdg_release frees only the
        // record's texts and the record.
        if (type->widget_init(widget, count, names, values) != 0) {
            SYS_LogLevel(2, "[widget][%s:%d:%s()]  ! error in initialization: %s\n", SYS_HERE, type->name);
            wdg_release(widget);
            continue;
        }
        // SYS_ListAddLast returns the head, which changes when the list was empty. The head is
        // written back to xml->user so that the next element and wdgLoad see it.
        SYS_List_p head = SYS_ListAddLast(set, widget);
        if (!head) {
            // No node for it: the widget is released as an unloaded one would be.
            send(widget, WDG_EVENT_DESTROY);
            wdg_release(widget);
            continue;
        }
        set = head;
        xml->user = set;
    }
}

void XML_data(SYS_XML_t*, const char*, int32_t, char**, char**, const char*) {}

void XML_close(SYS_XML_t*, const char*) {}

SYS_List_p wdgLoad(int32_t mode, const char* source) {
    SYS_ClearError();
    // Resetting the counter and raising the base give this load's widgets a fresh run of auto ids.
    auto_id_counter = 0;
    wdg_auto_id_base++;
    SYS_XML_t* xml = SYS_XMLOpen(mode, source);
    if (!xml) return nullptr;  // the scanner's code stays
    SYS_XMLSetHandlers(xml, XML_open, XML_data, XML_close, nullptr);
    SYS_XMLParse(xml);
    // This is the list XML_open built, or null when no element matched a type.
    auto set = static_cast<SYS_List_p>(xml->user);
    widget_item_t* window = first_window(set);
    int32_t code = 0;
    // Only the first WINDOW's window receives the set as its user data; wdgWindowEvent reads it
    // back to route that window's events.
    if (window)
        wmParam(window->window, WM_SET_USERDATA, reinterpret_cast<intptr_t>(set));
    else
        code = ERR_NOT_FOUND;
    SYS_XMLClose(xml);
    // Without a window the set is still returned, with ERR_NOT_FOUND set. Otherwise the
    // ERR_NOT_FOUND left by XML_open for the early elements is cleared.
    if (code)
        SYS_SetError(code);
    else
        SYS_ClearError();
    return set;
}

// Frees the owned texts and the members array, then the record itself. The style's font is not
// freed here.
void wdg_release(widget_item_t* widget) {
    // Texts the types' destroy events leave (a STYLE attribute hands every widget its own copy
    // of the font path). The canvas stays: the texture manager may hold it.
    SYS_MEM_FREE(widget->name);
    SYS_MEM_FREE(widget->title);
    SYS_MEM_FREE(widget->src);
    SYS_MEM_FREE(widget->bg);
    SYS_MEM_FREE(widget->value_string);
    SYS_MEM_FREE(widget->members);
    SYS_MEM_FREE(widget->style.font_path);
    SYS_MEM_FREE(widget);
}

// In document order, each widget gets its type's destroy event before its record is freed, and
// each node's data is nulled before the list itself is freed.
int32_t wdgUnload(SYS_List_p set) {
    SYS_ClearError();
    if (!set) return sys_fail(ERR_INVALID_ARGUMENT);
    SYS_LogLevel(2, "[widget][%s:%d:%s()]  - unload widget set.\n", SYS_HERE);
    for (SYS_List_p node = set; node; node = node->next) {
        widget_item_t* widget = item(node);
        send(widget, WDG_EVENT_DESTROY);
        wdg_release(widget);
        node->data = nullptr;
    }
    SYS_ListFree(set);
    SYS_ClearError();
    return 0;
}

// Makes the first window current, offers a draw event to every widget in order, then swaps the
// window of the last WINDOW seen. A set without a window is still offered the draw; the call
// records ERR_NOT_FOUND and returns 0.
int32_t wdgDrawAll(SYS_List_p set) {
    SYS_ClearError();
    if (!set) return sys_fail(ERR_INVALID_ARGUMENT);
    wm_event_t event{};
    event.type = WDG_EVENT_DRAW;
    wm_window_t* target = nullptr;
    widget_item_t* window = first_window(set);
    int32_t code = 0;
    if (!window) {
        code = ERR_NOT_FOUND;
    } else {
        target = window->window;
        if (target) wmMakeCurrent(target);
    }
    for (SYS_List_p node = set; node; node = node->next) {
        widget_item_t* widget = item(node);
        offer(widget, &event);
        if (widget->type_code == WDG_WINDOW) target = widget->window;
    }
    if (target) wmSwapBuffers(target);
    if (code)
        SYS_SetError(code);
    else
        SYS_ClearError();
    return 0;
}

int32_t wdgUpdate(SYS_List_p set) {
    SYS_ClearError();
    if (!set) return sys_fail(ERR_INVALID_ARGUMENT);
    // Pending window events reach their sets through wdgWindowEvent before the frame is drawn.
    wmProcessEvents();
    return wdgDrawAll(set);
}

int32_t wdgShowAll(SYS_List_p set) {
    SYS_ClearError();
    if (!set) return sys_fail(ERR_INVALID_ARGUMENT);
    bool shown = true;
    for (SYS_List_p node = set; node; node = node->next) {
        // visible is set before the show event because the WINDOW's show handler ignores the event
        // for a hidden widget.
        item(node)->visible = 1;
        send(item(node), WDG_EVENT_SHOW);
        // A window without its OpenGL context can show nothing: the caller learns of it here.
        if (item(node)->type_code == WDG_WINDOW && !(item(node)->window && item(node)->window->context))
            shown = false;
    }
    // Every widget has already had its show event when this fails; only the draw of the set is
    // skipped.
    if (!shown) return sys_fail(ERR_GL_MISSING);
    wdgDrawAll(set);
    return 0;
}

int32_t wdgHideAll(SYS_List_p set) {
    SYS_ClearError();
    if (!set) return sys_fail(ERR_INVALID_ARGUMENT);
    for (SYS_List_p node = set; node; node = node->next) {
        // The flag is cleared before the hide event, so later draws of the set skip the WINDOW.
        item(node)->visible = 0;
        send(item(node), WDG_EVENT_HIDE);
    }
    return 0;
}

namespace {

// Sets one flag of the widget, then sends it the event.
int32_t set_flag(widget_item_t* widget, int32_t widget_item_t::*field, int32_t value, int32_t event) {
    SYS_ClearError();
    if (!widget) return sys_fail(ERR_INVALID_ARGUMENT);
    widget->*field = value;
    return send(widget, event);
}

}  // namespace

int32_t wdgShow(widget_item_t* widget) {
    return set_flag(widget, &widget_item_t::visible, 1, WDG_EVENT_SHOW);
}
int32_t wdgHide(widget_item_t* widget) {
    return set_flag(widget, &widget_item_t::visible, 0, WDG_EVENT_HIDE);
}
int32_t wdgEnable(widget_item_t* widget) {
    return set_flag(widget, &widget_item_t::disabled, 0, WDG_EVENT_ENABLE);
}
int32_t wdgDisable(widget_item_t* widget) {
    return set_flag(widget, &widget_item_t::disabled, 1, WDG_EVENT_DISABLE);
}
// Clears disabled and sends a draw event to this widget alone; nothing is swapped.
int32_t wdgEnableDraw(widget_item_t* widget) {
    return set_flag(widget, &widget_item_t::disabled, 0, WDG_EVENT_DRAW);
}

int32_t wdgChanged(widget_item_t* widget) {
    SYS_ClearError();
    // Unlike the setters, this call refuses a typeless widget with an error return.
    if (!widget || !widget->type) return sys_fail(ERR_INVALID_ARGUMENT);
    return send(widget, WDG_EVENT_CHANGED);
}

// Returns the first widget in order with that id, so a later widget sharing the id is never
// returned. An empty set gives null with ERR_NOT_FOUND.
widget_item_t* wdgFindById(SYS_List_p set, int32_t id) {
    SYS_ClearError();
    for (SYS_List_p node = set; node; node = node->next)
        if (item(node)->id == id) return item(node);
    return sys_fail_null(ERR_NOT_FOUND);
}

widget_item_t* wdgFindByType(SYS_List_p set, int32_t type_code) {
    SYS_ClearError();
    for (SYS_List_p node = set; node; node = node->next)
        if (item(node)->type_code == type_code) return item(node);
    return sys_fail_null(ERR_NOT_FOUND);
}

int32_t wdgGetPosition(widget_item_t* widget, int32_t* x, int32_t* y) {
    SYS_ClearError();
    if (!widget) return sys_fail(ERR_INVALID_ARGUMENT);
    if (x) *x = widget->x;
    if (y) *y = widget->y;
    return 0;
}

int32_t wdgGetSize(widget_item_t* widget, int32_t* width, int32_t* height) {
    SYS_ClearError();
    if (!widget) return sys_fail(ERR_INVALID_ARGUMENT);
    if (width) *width = widget->width;
    if (height) *height = widget->height;
    return 0;
}

// Both values pass through wdg_coordinate before the changed event is sent.
int32_t wdgSetPosition(widget_item_t* widget, int32_t x, int32_t y) {
    SYS_ClearError();
    if (!widget) return sys_fail(ERR_INVALID_ARGUMENT);
    widget->x = wdg_coordinate(x);
    widget->y = wdg_coordinate(y);
    return send(widget, WDG_EVENT_CHANGED);
}

int32_t wdgSetSize(widget_item_t* widget, int32_t width, int32_t height) {
    SYS_ClearError();
    if (!widget) return sys_fail(ERR_INVALID_ARGUMENT);
    widget->width = wdg_coordinate(width);
    widget->height = wdg_coordinate(height);
    return send(widget, WDG_EVENT_CHANGED);
}

int32_t wdgSetTitle(widget_item_t* widget, const char* text) {
    return store_text(widget, &widget_item_t::title, text);
}

int32_t wdgSetSource(widget_item_t* widget, const char* text) {
    return store_text(widget, &widget_item_t::src, text);
}

// A null callback is refused, so neither this call nor wdgSetCallbackAll can clear a callback.
int32_t wdgSetCallback(widget_item_t* widget, wdg_callback_t callback) {
    SYS_ClearError();
    if (!widget || !callback) return sys_fail(ERR_INVALID_ARGUMENT);
    widget->callback = callback;
    return 0;
}

int32_t wdgSetCallbackAll(SYS_List_p set, wdg_callback_t callback) {
    SYS_ClearError();
    if (!set || !callback) return sys_fail(ERR_INVALID_ARGUMENT);
    for (SYS_List_p node = set; node; node = node->next) item(node)->callback = callback;
    return 0;
}

int32_t wdgGetValueInt(widget_item_t* widget) {
    SYS_ClearError();
    if (!widget) return sys_fail(ERR_INVALID_ARGUMENT);
    return widget->value_int;
}

float wdgGetValueFloat(widget_item_t* widget) {
    SYS_ClearError();
    // The -1 returned for a null widget can equal a stored value; only the error state tells the
    // two apart.
    if (!widget) {
        SYS_SetError(ERR_INVALID_ARGUMENT);
        return -1.0f;
    }
    return widget->value_float;
}

const char* wdgGetValueString(widget_item_t* widget) {
    SYS_ClearError();
    if (!widget) return sys_fail_null(ERR_INVALID_ARGUMENT);
    return widget->value_string;
}

// Every widget of the set gets the event, not only the one under the mouse, and each type decides
// what to do with it. When the window's user data is null, nothing is offered.
int32_t wdgWindowEvent(wm_event_t* event) {
    if (!event || !event->window) return 0;
    auto set = reinterpret_cast<SYS_List_p>(wmParam(event->window, WM_GET_USERDATA, 0));
    for (SYS_List_p node = set; node; node = node->next) offer(item(node), event);
    return 0;
}
