// The window manager: windows with an OpenGL context each, their properties, and the event
// step that hands each window's events to its callback.
#pragma once

#include <cstdint>

#include "framework/platform/event.h"

struct plat_window_t;
struct plat_context_t;

using wm_callback_t = int32_t (*)(wm_event_t* event);

struct wm_window_t {
    plat_window_t* system_window;  // null until the first wmShowWindow
    void* window_menu;             // a token: the menu is made once
    uint32_t attributes;
    int32_t x, y, width, height;  // content rectangle, global coordinates
    int32_t fullscreen;
    int32_t borderless;
    int32_t resizable;
    float opacity;
    int32_t dnd;
    int32_t left, middle, right;  // held buttons, kept by the event step
    int32_t cursor_hidden;
    int32_t last_mouse_x, last_mouse_y;
    int32_t reset_buttons;
    wm_callback_t callback;
    void* pixel_format;  // the process's pixel format once the window has a context
    plat_context_t* context;
    char* title;  // ISO 8859-2
    void* user;
    // Set before the first show and applied by it.
    int32_t opacity_set;
    int32_t swap_interval_pending;  // -1: none
};

enum : int32_t {
    WM_RENDERER = 0,
    WM_VIDEO_MEMORY = 1,
    WM_CALLBACK = 3,
    WM_SET_RECT = 4,
    WM_SCREEN_WIDTH = 5,
    WM_SCREEN_HEIGHT = 6,
    WM_SCREEN_BITS = 7,
    WM_SCREEN_HZ = 8,
    WM_WIDTH = 9,
    WM_HEIGHT = 10,
    WM_X = 11,
    WM_Y = 12,
    WM_GET_RECT = 13,
    WM_MOVE = 14,
    WM_EVENT_WAIT = 15,
    WM_HIDE_CURSOR = 100,
    WM_FULLSCREEN = 101,
    WM_TITLE = 102,
    WM_OPACITY = 103,
    WM_BORDERLESS = 104,
    WM_SET_USERDATA = 105,
    WM_GET_USERDATA = 106,
    WM_RESIZABLE = 108,
    WM_DND = 109,
    WM_SWAP_INTERVAL = 200,
};

int32_t wmInit();
int32_t wmDone();
wm_window_t* wmCreateWindow(int32_t x, int32_t y, int32_t width, int32_t height);
// The value is a number, or a pointer where a record or text is passed.
intptr_t wmParam(wm_window_t* window, int32_t code, intptr_t value);
int32_t wmShowWindow(wm_window_t* window);
int32_t wmHideWindow(wm_window_t* window);
int32_t wmDestroyWindow(wm_window_t* window);
void wmSwapBuffers(wm_window_t* window);
int32_t wmMakeCurrent(wm_window_t* window);

// One event step: at most one system event reaches its window's callback.
void wmProcessEvents();
// Waits until a window event is pending or the milliseconds have passed, without taking the
// event: a loop that waits here is idle between events yet answers the next one at once.
void wmWaitEvents(int32_t milliseconds);
