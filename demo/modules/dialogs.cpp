#include "demo/modules/dialogs.h"

#include "demo/modules/base.h"
#include "demo/modules/shell.h"

SYS_List_p settings_set = nullptr;
SYS_List_p msgbox_set = nullptr;

namespace {

bool dialog_engine_started = false;

// The settings as the log reports them.
void log_settings() {
    const demo_settings_t& s = demo_settings;
    unit_log("[cfg] width: " + short_int(s.width));
    unit_log("[cfg] height: " + short_int(s.height));
    unit_log(s.fullscreen == 1 ? "[cfg] windowed: false" : "[cfg] windowed: true");
    unit_log(s.vsync ? "[cfg] vsync on" : "[cfg] vsync off");
    unit_log(s.nosound ? "[cfg] nosound" : "[cfg] sound on");
    const char* const quality[] = {"[cfg] texture quality high", "[cfg] texture quality medium",
                                   "[cfg] texture quality low"};
    if (s.texture_quality >= 0 && s.texture_quality <= 2) unit_log(quality[s.texture_quality]);
}

}  // namespace

int32_t dialog_engine_start() {
    if (dialog_engine_started) return 0;
    dialog_engine_started = true;
    return 0;
}

int32_t settings_dialog() {
    if (dialog_engine_start() != 0) return -1;
    demo_settings.width = 800;
    demo_settings.height = 600;
    demo_settings.fullscreen = 1;
    if (demo_settings.fullscreen == 0) {
        demo_settings.width = 1024;
        demo_settings.height = 576;
        demo_settings.aspect = 169;
    }
    log_settings();
    return 0;
}

int32_t settings_dialog_callback(widget_item_t*, wm_event_t*) { return 0; }
