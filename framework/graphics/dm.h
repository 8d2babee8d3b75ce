// Display manager: the start mode, the mode list, mode switches and fades of the main display.
#pragma once

#include <cstdint>

#include "framework/core/list.h"

struct wm_videomode_t {
    int32_t width;
    int32_t height;
    int32_t bits;
    float refresh;  // hertz, 0 when the display reports none
};

// What the window manager reports about the display and its renderer.
struct wm_display_t {
    int32_t width, height, bits;
    int32_t refresh;       // whole hertz
    int32_t video_memory;  // bytes
    char* renderer;        // tracked copy, null before glInit
};

const wm_display_t* dm_display();

int32_t dmInit();
void dmGetCurrentMode();
// A list of tracked wm_videomode_t records owned by the caller, or null.
SYS_List_p wmGetVideoModes();
int32_t dmSetMode(int32_t width, int32_t height, int32_t bits, float refresh);
int32_t dmRestoreMode();
int32_t dmDone();

// direction 0: to black, synchronous; 1: from black, asynchronous.
int32_t wmFade(int32_t direction, float duration);
int32_t wmFadeRelease();

// The display state that glInit fills (agl.cpp).
wm_display_t* dm_display_state();
