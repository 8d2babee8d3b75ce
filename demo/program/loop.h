// The frame loop: one frame per pass until the show's end, Escape or the window closing, then the shut-down.
#pragma once
#include <cstdint>

// Framework key codes of the debug keys.
enum : int32_t {
    KEY_DEBUG_FORWARD = 100,     // right arrow: 1 s forward
    KEY_DEBUG_BACK = 98,         // left arrow: 1 s back
    KEY_DEBUG_RESTART = 32,      // home: back to 0
    KEY_DEBUG_ADJUST_UP = 58,    // keypad plus: debug_adjust + 10
    KEY_DEBUG_ADJUST_DOWN = 37,  // keypad minus: debug_adjust - 10
    KEY_DEBUG_BACK_5 = 33,       // page up: 5 s back
    KEY_DEBUG_FORWARD_5 = 54,    // page down: 5 s forward
};

// Runs passes while the quit flag is 0 and the last reading is below the show's length; the test comes first,
// so a quit during loading draws no frame.
void frame_loop();
// One frame: frame_draw, then the swap, the last key forgotten and one window event.
void frame_pass();
// The frame up to the swap: timeline, flash, the scene, frame rate, the debug overlay and keys.
void frame_draw();
// Acts on a debug key: moves the timer (the music follows unless there is no sound) or debug_adjust.
void debug_keys(int32_t key);
// Stops the music unless there is none and closes the window.
void show_end();
