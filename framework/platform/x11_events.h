// Translation of X events into window events: a pure function of the event and the state,
// so hand-made events can test it. Internal to the platform layer (and its tests).
#pragma once

#include <X11/Xlib.h>

#include "framework/platform/event.h"

struct plat_translate_ctx_t {
    Atom wm_protocols;
    Atom wm_delete_window;
    // The level-0 keysym of a key event and the UTF-16 text it types (0 for none).
    void (*key_lookup)(const XKeyEvent* event, uint32_t* keysym, int32_t* character);
};

// Fills out and returns true when the event becomes a window event; false drops it.
bool plat_x11_translate(const XEvent* event, plat_window_state_t* window, plat_mod_state_t* mods,
                        const plat_translate_ctx_t* ctx, wm_event_t* out);

// XLookupKeysym at level 0 and XLookupString's Latin-1 text, or the keysym's Unicode value.
void plat_x11_key_lookup(const XKeyEvent* event, uint32_t* keysym, int32_t* character);
