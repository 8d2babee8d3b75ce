#include "demo/modules/dialogs.h"

#include <cstdio>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/msgbox.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/time.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/dm.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/glu.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget.h"

SYS_List_p settings_set = nullptr;
SYS_List_p msgbox_set = nullptr;
int32_t last_gl_error = 0;
const char* last_gl_error_text = nullptr;

namespace {

bool dialog_engine_started = false;

constexpr int32_t kCancel = 23;
constexpr int32_t kStart = 1000;
constexpr int32_t kFirstResolution = 101;
constexpr int32_t kNoSound = 120;
constexpr int32_t kVsync = 121;
constexpr int32_t kWindowed = 122;
constexpr int32_t kQualities[] = {115, 116, 117};

struct Resolution {
    int32_t width, height;
};
constexpr Resolution kResolutions[] = {{800, 600},  {1024, 768},  {1280, 720},  {1280, 800},  {1280, 1024},
                                       {1440, 900}, {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}};

// Text colours of the resolution buttons: drawn through the toolkit's colour blend, these keep
// 4.5:1 against the buttons' background in both states.
constexpr int32_t kEnabledText = 255, kDisabledText = 205;

widget_item_t* find(int32_t id) { return wdgFindById(settings_set, id); }

// A check box's state, or `keep` with a warning naming the ID when "cfg.xml" lacks the widget.
int32_t box_value(int32_t id, int32_t keep) {
    widget_item_t* box = find(id);
    if (!box) {
        SYS_LogLevel(1, "[cfg][%s:%d:%s()] no widget %d in cfg.xml: its setting keeps its initial value\n",
                     SYS_HERE, id);
        return keep;
    }
    return wdgGetValueInt(box) != 0 ? 1 : 0;
}

// The last quality choice whose value is 1; none leaves the quality as it was.
void read_texture_quality() {
    for (int32_t i = 0; i < 3; ++i)
        if (wdgGetValueInt(find(kQualities[i])) == 1) demo_settings.texture_quality = i;
}

// Resolution buttons enabled for the 32-bit modes the display offers.
void offer_display_modes() {
    for (int32_t id = kFirstResolution; id < kFirstResolution + 10; ++id) {
        wdgDisable(find(id));
        wdgSetTextColor(find(id), kDisabledText, kDisabledText, kDisabledText, 255);
    }
    SYS_List_p modes = wmGetVideoModes();
    if (!modes) {
        unit_log("[cfg] ! no available video modes?");
    } else {
        unit_log("[cfg] yep.");
        for (SYS_List_p node = modes; node; node = node->next) {
            const auto* mode = static_cast<const wm_videomode_t*>(node->data);
            if (!mode || mode->bits != 32) continue;
            unit_log("[cfg] - " + short_int(mode->width) + "x" + short_int(mode->height) + " " +
                     short_int(mode->bits) + "bits");
            for (int32_t i = 0; i < 10; ++i) {
                if (kResolutions[i].width != mode->width || kResolutions[i].height != mode->height) continue;
                wdgEnable(find(kFirstResolution + i));
                wdgSetTextColor(find(kFirstResolution + i), kEnabledText, kEnabledText, kEnabledText, 255);
            }
        }
    }
    // The list and its records are the caller's.
    for (SYS_List_p node = modes; node; node = node->next) SYS_MEM_FREE(node->data);
    if (modes) SYS_ListFree(modes);
}

bool offered(int32_t i) {
    widget_item_t* button = find(kFirstResolution + i);
    return button && !button->disabled;
}

// The resolution the dialog starts on: the offered one of the screen's size, else the one that
// "cfg.xml" checks when it is offered, else the first offered; none offered keeps 800 x 600.
// The chosen button alone of its group is checked.
void choose_start_resolution() {
    const wm_display_t* screen = dm_display();
    int32_t chosen = -1, checked = -1, first = -1;
    for (int32_t i = 0; i < 10; ++i) {
        if (!offered(i)) continue;
        if (first < 0) first = i;
        if (wdgGetValueInt(find(kFirstResolution + i)) == 1) checked = i;
        if (screen && kResolutions[i].width == screen->width && kResolutions[i].height == screen->height)
            chosen = i;
    }
    if (chosen < 0) chosen = checked >= 0 ? checked : first;
    demo_settings.width = chosen >= 0 ? kResolutions[chosen].width : 800;
    demo_settings.height = chosen >= 0 ? kResolutions[chosen].height : 600;
    if (chosen < 0) return;
    for (int32_t i = 0; i < 10; ++i) {
        widget_item_t* button = find(kFirstResolution + i);
        if (button) button->value_int = i == chosen ? 1 : 0;
    }
}

void drain_gl_errors() {
    do {
        last_gl_error = static_cast<int32_t>(demo_gl::glGetError());
        last_gl_error_text = reinterpret_cast<const char*>(demo_gl::gluErrorString(last_gl_error));
        if (last_gl_error != 0) unit_log(last_gl_error_text ? last_gl_error_text : "");
    } while (last_gl_error != 0);
}

// A description that loads without a window (not XML, or no WINDOW element) is named with its
// fault on standard error and in the log; the program then goes on as the Part has it. A missing
// file is not this route: the error callback hears of it from inside the load.
SYS_List_p load_dialog(const char* name, wdg_callback_t callback) {
    SYS_List_p set = wdgLoad(1, name);
    if (SYS_GetError() == ERR_NOT_FOUND) {
        short_string line = short_string("Damaged dialog file ") + name + ": " +
                            (set ? "no WINDOW widget in it." : "no widgets in it.");
        std::fprintf(stderr, "%.*s\n", line.size(), line.chars);
        unit_log(line);
    }
    wdgSetCallbackAll(set, callback);
    return set;
}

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
    gl_stub();
    glu_stub();
    ftInit();
    tmInit();
    txOptions(TX_ORDER, 1);
    if (wdgInit() != 0) fatal_error("Unable to initialize dialog engine.");
    if (!msgbox_set) msgbox_set = load_dialog("msgbox.xml", message_box_callback);
    dialog_engine_started = true;
    return 0;
}

int32_t settings_dialog() {
    if (dialog_engine_start() != 0) return -1;
    if (!settings_set) settings_set = load_dialog("cfg.xml", settings_dialog_callback);
    offer_display_modes();
    demo_settings_t& s = demo_settings;
    choose_start_resolution();
    s.fullscreen = 1;
    s.nosound = box_value(kNoSound, s.nosound);
    s.vsync = box_value(kVsync, s.vsync);
    s.fullscreen = 1 - box_value(kWindowed, 1 - s.fullscreen);
    read_texture_quality();

    if (!SYS_CfgGet("default", SYS_CFG_FLAG)) {
        unit_log("anyad");
        if (wdgShowAll(settings_set) != 0) fatal_error("Unable to create window.");
        shell_input.dialog_result = 0;
        unit_log("anyad1");
        for (;;) {
            wdgUpdate(settings_set);
            if (shell_input.dialog_result == 2) runtime_halt(0);
            if (shell_input.dialog_result == 1) break;
            wmWaitEvents(250);  // idle until the next event; at most 250 ms, so a signal is seen soon
            drain_gl_errors();
        }
        read_texture_quality();
        wdgHideAll(settings_set);
    }
    if (s.fullscreen == 0) {
        s.width = 1024;
        s.height = 576;
        s.aspect = 169;
    }
    log_settings();
    return 0;
}

int32_t settings_dialog_callback(widget_item_t* widget, wm_event_t* event) {
    if (!event) return 0;
    if (event->type == WM_EVENT_WINDOW && event->conf.code == SHELL_WINDOW_CLOSED) {
        shell_input.dialog_result = 2;
        return 0;
    }
    if (event->type == WM_EVENT_KEY && event->key.action == SHELL_KEY_UP) {
        int32_t code = event->key.code;
        if (code == SHELL_KEY_ESCAPE) shell_input.dialog_result = 2;
        if (code == SHELL_KEY_RETURN || code == SHELL_KEY_ENTER) shell_input.dialog_result = 1;
        return 0;
    }
    if (!widget || !event->mouse.left) return 0;
    demo_settings_t& s = demo_settings;
    int32_t id = widget->id;
    if (id == kCancel) shell_input.dialog_result = 2;
    if (id == kStart) shell_input.dialog_result = 1;
    if (id >= kFirstResolution && id < kFirstResolution + 10) {
        s.width = kResolutions[id - kFirstResolution].width;
        s.height = kResolutions[id - kFirstResolution].height;
    }
    for (int32_t i = 0; i < 3; ++i)
        if (id == kQualities[i] && wdgGetValueInt(widget) == 1) s.texture_quality = i;
    if (id == kNoSound) s.nosound = wdgGetValueInt(widget) != 0 ? 1 : 0;
    if (id == kVsync) s.vsync = wdgGetValueInt(widget) != 0 ? 1 : 0;
    if (id == kWindowed) s.fullscreen = wdgGetValueInt(widget) == 0 ? 1 : 0;
    return 0;
}
