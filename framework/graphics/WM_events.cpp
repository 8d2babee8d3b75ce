/*
 * Delivers at most one platform event per call to the window it belongs to. wmProcessEvents waits
 * for an event for the time set by wm_set_event_wait and looks up the wm_window_t for the event's
 * system window. It copies the platform's button and pointer state into that record, then passes
 * the event to the window's callback. An event whose window is not found is dropped. After every
 * poll it calls plat_keep_awake, at most once per kActivityInterval seconds, and then yields.
 */
#include <time.h>

#include "framework/core/exit.h"
#include "framework/core/log.h"
#include "framework/graphics/WM.h"
#include "framework/graphics/wm_internal.h"
#include "framework/platform/platform.h"

namespace {

constexpr double kActivityInterval = 30.0;

double event_wait = 0.0;
double last_activity = 0.0;
bool activity_reported = false;

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The record mirrors the translation state, and takes the bounds an event carries.
void update_record(wm_window_t* w, const wm_event_t& e) {
    const plat_window_state_t* s = plat_window_state(w->system_window);
    w->left = s->left;
    w->middle = s->middle;
    w->right = s->right;
    w->last_mouse_x = s->last_x;
    w->last_mouse_y = s->last_y;
    w->reset_buttons = s->reset_buttons;
    // Only redraw events and window events with code 12 carry bounds; any other event leaves x, y,
    // width and height unchanged.
    if (e.type == WM_EVENT_REDRAW || (e.type == WM_EVENT_WINDOW && e.conf.code == 12)) {
        w->x = e.conf.x;
        w->y = e.conf.y;
        w->width = e.conf.width;
        w->height = e.conf.height;
    }
}

}  // namespace

void wm_set_event_wait(double seconds) { event_wait = seconds; }

void wmWaitEvents(int32_t milliseconds) {
    // Zero or a negative count returns at once, without waiting.
    if (milliseconds > 0) plat_wait_event(milliseconds);
}

void wmProcessEvents() {
    // Every loop of the program passes here: the frame loop, the loading steps and the dialogs.
    sys_exit_if_signalled();
    wm_event_t event{};
    plat_window_t* system_window = nullptr;
    if (plat_next_event(event_wait, &event, &system_window) == 1) {
        wm_window_t* w = wm_find_window(system_window);
        if (w) {
            event.window = w;
            update_record(w, event);
            if (event.type == WM_EVENT_MOUSE && event.mouse.kind == 8)
                SYS_Log(1, "[wm][%s:%d:%s()]  ! - mouse entered\n", SYS_HERE);
            if (event.type == WM_EVENT_MOUSE && event.mouse.kind == 9)
                SYS_Log(1, "[wm][%s:%d:%s()]  ! - mouse exited\n", SYS_HERE);
            if (w->callback) w->callback(&event);
        }
    }
    double now = now_seconds();
    // The first call always reports. After that it reports only once the interval has passed: with
    // the last report at 100.0, a call at 129.9 skips and a call at 130.0 reports.
    if (!activity_reported || now - last_activity >= kActivityInterval) {
        plat_keep_awake();
        last_activity = now;
        activity_reported = true;
    }
    plat_yield();
}
