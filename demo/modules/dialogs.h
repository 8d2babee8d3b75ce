// The dialog engine shared by the settings dialog and the message box (the framework's own
// OpenGL tables, fonts, texture manager and widgets), and the settings dialog that fills
// demo_settings. Main thread only.
#pragma once
#include <cstdint>

#include "framework/core/list.h"
#include "framework/platform/event.h"

struct widget_item_t;

// The two widget sets, loaded once and kept.
extern SYS_List_p settings_set;
extern SYS_List_p msgbox_set;  // null when "msgbox.xml" could not be loaded
// The last OpenGL error the settings loop read, and its text.
extern int32_t last_gl_error;
extern const char* last_gl_error_text;

// Starts the engine once and loads the message box; always 0.
int32_t dialog_engine_start();
// Runs the settings dialog (or, with the switch "default", reads its initial values) into
// demo_settings; 0 when done. Cancel ends the program at once with exit code 0.
int32_t settings_dialog();
// The callback of every widget of "cfg.xml". Always 0.
int32_t settings_dialog_callback(widget_item_t* widget, wm_event_t* event);
