// Events for a dialog's window on the fake backend.
#pragma once
#include <initializer_list>

#include "framework/core/list.h"
#include "framework/graphics/widget.h"
#include "framework/platform/fake.h"

// Shows the set once (its window exists from then on), hides it again and queues the events.
inline void queue(SYS_List_p set, std::initializer_list<wm_event_t> events) {
    wdgShowAll(set);
    wdgHideAll(set);
    plat_window_t* window = static_cast<widget_item_t*>(set->data)->window->system_window;
    for (const wm_event_t& e : events) plat_fake_push_event(window, &e);
}
