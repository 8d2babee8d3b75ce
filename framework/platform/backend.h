// The operations every backend of the platform layer supplies; platform.cpp dispatches to
// the selected one.
#pragma once

#include "framework/platform/platform.h"

struct plat_ops_t {
    int32_t (*open)();
    void (*close)();
    int32_t (*current_mode)(plat_mode_t* out);
    int32_t (*list_modes)(plat_mode_t* out, int32_t max);
    int32_t (*set_mode)(const plat_mode_t* mode);
    int32_t (*restore_start_mode)();
    int32_t (*gamma_supported)();
    int32_t (*fade)(float from, float to, float seconds, int32_t sync);
    int32_t (*fade_cancel_and_restore)();
    int32_t (*renderer_info)(plat_renderer_t* out);

    plat_window_t* (*create_window)(const plat_rect_t* rect, int32_t borderless, int32_t resizable);
    void (*destroy_window)(plat_window_t* window);
    int32_t (*set_title_utf8)(plat_window_t* window, const char* title);
    int32_t (*set_bounds)(plat_window_t* window, const plat_rect_t* rect);
    int32_t (*move)(plat_window_t* window, int32_t x, int32_t y);
    int32_t (*get_global_bounds)(plat_window_t* window, plat_rect_t* out);
    int32_t (*set_resizable)(plat_window_t* window, int32_t on);
    int32_t (*set_borderless)(plat_window_t* window, int32_t on);
    int32_t (*set_opacity)(plat_window_t* window, float fraction);
    int32_t (*map_raise_focus)(plat_window_t* window);
    int32_t (*unmap)(plat_window_t* window);
    int32_t (*set_fullscreen)(plat_window_t* window, int32_t on, const plat_rect_t* rect);
    int32_t (*set_cursor_hidden)(plat_window_t* window, int32_t on);
    int32_t (*has_pixel_format)();
    plat_context_t* (*create_context)();
    void (*destroy_context)(plat_context_t* context);
    int32_t (*make_current)(plat_window_t* window, plat_context_t* context);
    void (*release_current)();
    void (*swap)(plat_window_t* window);
    int32_t (*set_swap_interval)(plat_window_t* window, int32_t interval);
    int32_t (*get_swap_interval)(plat_window_t* window);
    int32_t (*next_event)(double wait_seconds, wm_event_t* out, plat_window_t** window);
    void (*keep_awake)();
    int32_t (*wait_event)(int32_t milliseconds);
};

// Every backend's window record starts with the translation state and the handle.
struct plat_window_base_t {
    plat_window_state_t state;
    uint32_t handle;
};

// Says why the restore of the mode or the gamma ramp failed: what was asked, what the system
// answered. Read by the report that names the failure.
void plat_set_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For tests: when set, the X11 backend calls it with the name of each GLX entry just before it
// checks the connection and makes the call, and with "XRRSetCrtcConfig" and "XRRSetCrtcGamma"
// before those (the latter on the fade's thread too).
extern void (*plat_x11_call_hook)(const char* call);
// For tests: when set, the platform layer calls it at the steps that take the display: "mode switch:
// waiting" and "fade: waiting" before the display's lock is taken, "mode switch" and "fade" once it
// is held and the display is about to change, "mode switch: done" and "fade: done" once it is let go;
// and for the exit's restore "restore: waiting", "restore" (held) and "restore: done" (let go);
// "display: let go" on every release of the display's lock, just after it; and "renderer info"
// before the renderer is asked, which makes the first GLX calls; "events: wait" just before a
// thread sleeps waiting for events (on the X connection, or the fake backend's idle wait). The
// X11 backend also calls plat_x11_call_hook with "in " and the GLX entry's name inside the guard.
extern void (*plat_step_hook)(const char* step);

// A thread that stops for good while another thread leaves lets go of the display's lock when it
// holds it (it never returns to let it go itself).
void plat_release_display_for_good();

extern const plat_ops_t plat_x11_ops;
extern const plat_ops_t plat_fake_ops;
