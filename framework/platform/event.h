// The window event record the window manager hands to its callbacks; the platform layer
// fills everything but the window.
#pragma once

#include <cstdint>

struct wm_window_t;

struct wm_mouse_t {
    int32_t kind;    // 8 entered, 9 exited, 10 moved or dragged, 11 button or wheel
    int32_t action;  // 1/2/3 left/right/middle down, 4/5/6 up, 0 none
    int32_t left, right, middle;
    int32_t wheel_up, wheel_down;
    int32_t x, y;    // window-local pixels, origin top-left
    int32_t dx, dy;  // change since the window's previous mouse event
};

struct wm_key_t {
    int32_t action;     // 6 down or repeat, 7 up
    int32_t code;       // framework key code
    int32_t character;  // UTF-16: first unit in the low 16 bits, a second one in the high 16
};

struct wm_conf_t {
    int32_t code;  // 1 shown/focused, 2 hidden/unfocused, 3 activated, 4 deactivated, 5 closed, 12 bounds
    int32_t x, y, width, height;
};

enum : int32_t { WM_EVENT_NONE = -1, WM_EVENT_KEY = 0, WM_EVENT_MOUSE = 1, WM_EVENT_WINDOW = 2, WM_EVENT_REDRAW = 3 };

struct wm_event_t {
    int32_t type;
    wm_window_t* window;
    wm_mouse_t mouse;
    wm_key_t key;
    wm_conf_t conf;
};

// Translation state kept per window: held buttons, the last mouse position, the content
// rectangle in global coordinates and the flag that clears the held buttons.
struct plat_window_state_t {
    int32_t left, right, middle;
    int32_t last_x, last_y;
    int32_t reset_buttons;
    int32_t x, y, width, height;
};

// Keyboard modifiers with the framework's bits (0x200 shift, 0x1000 control, 0x100 command,
// 0x800 option, 0x400 caps lock) and the keys now down of each kind.
struct plat_mod_state_t {
    uint32_t word;
    uint32_t keys_down;  // one bit per left/right modifier key
};

// The key code of a framework key map entry for a keysym (0 when it has none).
int32_t plat_keysym_to_code(uint32_t keysym);
// The modifier rule: an event when the word changes, action 6 when it grew (unsigned),
// else 7, code from the changed bit. Returns 0 when nothing changed.
int32_t plat_modifier_event(uint32_t old_word, uint32_t new_word, wm_key_t* out);
