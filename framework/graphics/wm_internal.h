// What the window manager's two sources share.
#pragma once

#include "framework/graphics/WM.h"

// The record whose system window this is, or null.
wm_window_t* wm_find_window(plat_window_t* system_window);
void wm_set_event_wait(double seconds);
