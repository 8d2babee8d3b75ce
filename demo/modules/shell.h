// The demo shell: the settings the user chose, the demo window and its input, the music, and
// the framework's error callback. Main thread only.
#pragma once
#include <cstdint>

#include "framework/graphics/WM.h"
#include "framework/sound/VSS_Music.h"

// The framework's key codes, key action and window-event codes the shell's callbacks act on.
enum : int32_t {
    SHELL_KEY_ESCAPE = 1,
    SHELL_KEY_RETURN = 51,
    SHELL_KEY_ENTER = 92,  // on the keypad
    SHELL_KEY_UP = 7,
    SHELL_WINDOW_CLOSED = 5,
    SHELL_WINDOW_BOUNDS = 12,
};

// What the settings dialog chose.
struct demo_settings_t {
    int32_t width = 0;
    int32_t height = 0;
    int32_t nosound = 0;          // 1: no sound device, no music
    int32_t vsync = 1;            // swap interval
    int32_t fullscreen = 1;       // 0: windowed
    int32_t texture_quality = 0;  // 0 high, 1 medium, 2 low
    int32_t aspect = 43;          // 169 in windowed mode; nothing reads it
};

// What the window callbacks and the dialog callbacks wrote.
struct shell_input_t {
    int32_t quit = 0;      // Escape, or the demo window closed
    int32_t last_key = 0;  // framework key code of the latest key event; the main body clears it
    int32_t mouse_x = 0, mouse_y = 0;
    int32_t dialog_result = 0;  // 0 running, 1 accepted or done, 2 cancelled
};

extern demo_settings_t demo_settings;
extern shell_input_t shell_input;
extern wm_window_t* demo_window;  // null until creatwindow; keeps its value once destroyed
extern VSS_Music_p demo_music;

// Module start-up: installs error_callback (msgbox.h) as the framework's error callback.
void shell_unit_init();

// Settings dialog, then the demo window (full screen or centred), the extension check and
// four cleared frames; the window's size and mode come back through the out parameters.
void creatwindow(const char* title, int32_t& width, int32_t& height, int32_t& fullscreen);
// Hides and destroys the demo window; in full screen starts the four-second fade back first.
void close_window();
// The demo window's callback: last key, mouse position, quit, viewport on resize. Always 0.
int32_t window_event_callback(wm_event_t* event);

// Sound device, music read through the file layer, playing; fatal_error when either fails.
void music_start(const char* file);
// Stops (joining the player), frees the music and closes the sound device.
void music_stop();
