#include "demo/modules/msgbox.h"

#include "demo/modules/base.h"
#include "demo/modules/dialogs.h"
#include "demo/modules/shell.h"
#include "demo/modules/subsystems.h"
#include "framework/core/errors.h"
#include "framework/graphics/dm.h"

namespace {

bool error_shown = false;

}  // namespace

int32_t error_callback(int32_t code, const char* text) {
    if (error_shown) return 0;
    error_shown = true;
    close_window();
    dmRestoreMode();
    short_string message = "Unknown error.";
    if (text) message = text;
    if (code == ERR_NO_FILE || code == ERR_CANNOT_CREATE || code == ERR_FILE_SHORT || code == ERR_NO_HANDLER)
        message = "File not found: " + message + ".";
    message_box(message);
    subsystems_exit(1);
}

int32_t message_box(const short_string&) {
    dialog_engine_start();
    if (!msgbox_set) return -1;
    return 0;
}

int32_t message_box_callback(widget_item_t*, wm_event_t*) { return 0; }
