#include "framework/core/log.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

namespace {

// Unchecks every RADIOBUTTON of the widget's group that the widget's set node reaches, then
// checks the widget.
void check_in_group(widget_item_t* widget) {
    for (SYS_List_p node = widget->set; node; node = node->next) {
        auto* other = static_cast<widget_item_t*>(node->data);
        if (other->type_code == WDG_RADIOBUTTON && other->gid == widget->gid) other->value_int = 0;
    }
    widget->value_int = 1;
}

}  // namespace

int32_t radiobutton_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    if (toggle_init(widget, WDG_RADIOBUTTON, count, names, values) != 0) return -1;
    // Of several pre-selected buttons of a group the last one wins.
    if (widget->value_int != 0) check_in_group(widget);
    SYS_LogLevel(2, "[widget][radiobutton][%s:%d:%s()]  - new widget: %s (%d) : %d, %d, %d %dx%d '%s'\n",
                 SYS_HERE, "RADIOBUTTON", WDG_RADIOBUTTON, widget->x, widget->y, widget->auto_id,
                 widget->width, widget->height, widget->title ? widget->title : "(null)");
    return 0;
}

int32_t radiobutton_event(widget_item_t* widget, wm_event_t* event) {
    if (event->type != WM_EVENT_MOUSE) return toggle_event(widget, event);
    if (!wdg_takes_mouse(widget)) return 0;
    widget->mouse_over = 0;
    if (!wdg_hit(widget, event)) return 0;
    widget->mouse_over = 1;
    if (event->mouse.left) check_in_group(widget);
    return wdg_call_back(widget, event);
}
