#include "demo/modules/msgbox.h"

#include <cstdio>

#include "demo/modules/base.h"
#include "demo/modules/dialogs.h"
#include "demo/modules/shell.h"
#include "demo/modules/subsystems.h"
#include "framework/core/errors.h"
#include "framework/graphics/dm.h"
#include "framework/graphics/widget.h"

namespace {

bool error_shown = false;

constexpr int32_t kMessage = 100;
constexpr int32_t kClose = 23;
// Between passes the box waits this long at most for an event: idle while nobody acts, yet a
// signal received by another thread is still seen soon.
constexpr int32_t kIdleWaitMs = 250;

}  // namespace

int32_t error_callback(int32_t code, const char* text) {
    if (error_shown) return 0;
    error_shown = true;
    // Also where nobody watches the screen: the box waits for a user who may not be there.
    short_string message = error_message(code, text);
    std::fprintf(stderr, "%.*s\n", message.size(), message.chars);
    unit_log(message);
    close_window();
    dmRestoreMode();
    message_box(message);
    subsystems_exit(1);
}

short_string error_message(int32_t code, const char* text) {
    short_string message = "Unknown error.";
    if (text) message = text;
    if (code == ERR_NO_FILE || code == ERR_CANNOT_CREATE || code == ERR_FILE_SHORT || code == ERR_NO_HANDLER)
        message = "File not found: " + message + ".";
    // A stored entry that does not unpack is there but damaged.
    if (code == ERR_COMPRESSION && text) message = "File cannot be read: " + message + ".";
    return message;
}

int32_t message_box(const short_string& text) {
    dialog_engine_start();
    if (!msgbox_set) return -1;
    wdgSetTitle(wdgFindById(msgbox_set, kMessage), unit_cstr(text));
    if (wdgShowAll(msgbox_set) != 0) return -1;
    shell_input.dialog_result = 0;
    for (;;) {
        wdgUpdate(msgbox_set);
        if (shell_input.dialog_result == 1) break;
        wmWaitEvents(kIdleWaitMs);
    }
    wdgHideAll(msgbox_set);
    return 0;
}

int32_t message_box_callback(widget_item_t* widget, wm_event_t* event) {
    if (!event) return 0;
    if (event->type == WM_EVENT_WINDOW && event->conf.code == SHELL_WINDOW_CLOSED) {
        shell_input.dialog_result = 1;
        return 0;
    }
    if (event->type == WM_EVENT_KEY) {
        int32_t code = event->key.code;
        if (event->key.action == SHELL_KEY_UP &&
            (code == SHELL_KEY_ESCAPE || code == SHELL_KEY_RETURN || code == SHELL_KEY_ENTER))
            shell_input.dialog_result = 1;
        return 0;
    }
    if (widget && event->mouse.left && widget->id == kClose) shell_input.dialog_result = 1;
    return 0;
}
