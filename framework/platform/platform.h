// The platform layer: the few plain operations the window manager needs from the system
// (display modes, gamma fades, renderer information, windows, OpenGL contexts, events).
// Two backends: the X11 one (X11, GLX, XRandR) and a fake one for tests. Callers never see
// an X type. All operations return 0 (or a count or a handle) on success and -1 (or null)
// on failure; they set no framework error code, the callers choose it.
#pragma once

#include <cstdint>

#include "framework/platform/event.h"

struct plat_mode_t {
    int32_t width, height, bits;
    float refresh;  // hertz, 0 when the display reports none
};

struct plat_renderer_t {
    int32_t accelerated;     // 1 for a hardware renderer
    int32_t video_memory;    // megabytes
    int32_t texture_memory;  // megabytes
    uint32_t id;             // device id, 0 when unknown
};

struct plat_rect_t {
    int32_t x, y, width, height;  // content rectangle in global coordinates
};

// A system window with its translation state; opaque to the callers.
struct plat_window_t;
struct plat_context_t;

enum plat_backend_t : int32_t { PLAT_X11 = 0, PLAT_FAKE = 1 };

// Chooses the backend; only while the layer is closed. The X11 backend is the default.
int32_t plat_select(int32_t backend);
int32_t plat_backend();

// Connection: opens the display, checks RandR, installs the X error handler and the exit
// hook that restores the start mode and the gamma ramp.
int32_t plat_open();
void plat_close();
int32_t plat_is_open();

// Display modes of the main display (the primary output's CRTC).
int32_t plat_current_mode(plat_mode_t* out);
// Copies up to max modes in the server's order; returns how many there are.
int32_t plat_list_modes(plat_mode_t* out, int32_t max);
// The mode with equal width, height and bits (and a refresh within 0.5 Hz when refresh is
// not 0); 0 and the mode in out, or -1 when none matches.
int32_t plat_find_exact_mode(int32_t width, int32_t height, int32_t bits, float refresh, plat_mode_t* out);
// Capture: the process owns the display until plat_release_all.
int32_t plat_capture();
void plat_release_all();
int32_t plat_is_captured();
// Switches the main display to a mode of the list; every step is checked.
int32_t plat_set_mode(const plat_mode_t* mode);
// Switches back to the mode found at plat_open; nothing when it was never changed.
int32_t plat_restore_start_mode();

// Gamma fades. A blend of 0 is the saved ramp, 1 is black.
int32_t plat_gamma_supported();
// Synchronous: returns when the fade is done. Asynchronous: runs on a thread of its own.
int32_t plat_fade(float from, float to, float seconds, int32_t sync);
// Stops a running fade and puts the saved ramp back.
void plat_fade_cancel_and_restore();

int32_t plat_renderer_info(plat_renderer_t* out);

// Restores everything the layer changed on the display (mode, gamma); idempotent. Runs
// from the exit hook as well.
void plat_restore_all();

// Windows. The pixel format (RGBA8, double buffer, depth 24, stencil 8) is chosen when the
// first window is made; a window is made without one when none matches.
plat_window_t* plat_create_window(const plat_rect_t* rect, int32_t borderless, int32_t resizable);
void plat_destroy_window(plat_window_t* window);
// UTF-8 text; null clears the title.
int32_t plat_set_title_utf8(plat_window_t* window, const char* title);
int32_t plat_set_bounds(plat_window_t* window, const plat_rect_t* rect);
int32_t plat_move(plat_window_t* window, int32_t x, int32_t y);
int32_t plat_get_global_bounds(plat_window_t* window, plat_rect_t* out);
int32_t plat_set_resizable(plat_window_t* window, int32_t on);
int32_t plat_set_borderless(plat_window_t* window, int32_t on);
int32_t plat_set_opacity(plat_window_t* window, float fraction);
// Maps, raises and focuses; returns once the window is viewable (or after about 2 s).
int32_t plat_map_raise_focus(plat_window_t* window);
int32_t plat_unmap(plat_window_t* window);
// On: covers the main display and grabs the keyboard. Off: ungrabs and goes back to rect.
int32_t plat_set_fullscreen(plat_window_t* window, int32_t on, const plat_rect_t* rect);
int32_t plat_set_cursor_hidden(plat_window_t* window, int32_t on);
// The translation state of the window's events.
plat_window_state_t* plat_window_state(plat_window_t* window);
// The system's id of the window, for log lines.
uint32_t plat_window_handle(plat_window_t* window);

// OpenGL contexts; every context shares its objects with the others.
int32_t plat_has_pixel_format();
plat_context_t* plat_create_context();
void plat_destroy_context(plat_context_t* context);
int32_t plat_make_current(plat_window_t* window, plat_context_t* context);
void plat_release_current();
void plat_swap(plat_window_t* window);
int32_t plat_set_swap_interval(plat_window_t* window, int32_t interval);
// The interval read back from the drawable, or -1 when it cannot be read.
int32_t plat_get_swap_interval(plat_window_t* window);

// Events: waits up to wait_seconds for one system event and translates it. Returns 1 with
// the event and its window when it became a window event, 0 otherwise (none, or dropped).
int32_t plat_next_event(double wait_seconds, wm_event_t* out, plat_window_t** window);
// Waits until a system event is pending or the milliseconds have passed (a signal ends the wait
// early); the event is left for plat_next_event. 1 when one is pending.
int32_t plat_wait_event(int32_t milliseconds);
// Tells the screen saver the user is active.
void plat_keep_awake();
void plat_yield();
