// The framework's error callback and the message box it shows: a missing data file ends the
// show with a message and exit code 1. Main thread only.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"
#include "framework/platform/event.h"

struct widget_item_t;

// Acts once per run: closes the demo window, restores the display mode, shows the message
// ("File not found: NAME." for codes 1, 2, 3 and 11) and ends the program with exit code 1.
// Later calls, its own work's included, return 0 at once.
int32_t error_callback(int32_t code, const char* text);

// The message for a failure: the text ("Unknown error." when there is none), as
// "File not found: TEXT." for the codes of a missing file or entry; cut at 255 characters.
short_string error_message(int32_t code, const char* text);

// Shows the text in the box from "msgbox.xml" until the user closes it: 0, or -1 when the box
// could not be made.
int32_t message_box(const short_string& text);

// The callback of every widget of the box: a release of Escape, Return or keypad Enter, a click
// on the close button (23) or closing the window ends it. Always 0.
int32_t message_box_callback(widget_item_t* widget, wm_event_t* event);
