#include "framework/graphics/dm.h"

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/platform/platform.h"

namespace {

wm_display_t display;
bool fade_held = false;

void log_screen_size() {
    SYS_Log(1, "[wm][dm][%s:%d:%s()] Screen size: %dx%d %d bits %dHz\n", SYS_HERE, display.width, display.height,
            display.bits, display.refresh);
}

void free_modes(SYS_List_p list) {
    for (SYS_List_p n = list; n; n = n->next) SYS_MEM_FREE(n->data);
    SYS_ListFree(list);
}

}  // namespace

const wm_display_t* dm_display() { return &display; }
wm_display_t* dm_display_state() { return &display; }

void dmGetCurrentMode() {
    plat_mode_t mode{};
    plat_current_mode(&mode);
    display.width = mode.width;
    display.height = mode.height;
    display.bits = mode.bits;
    // Whole hertz, cut toward zero like the 32-bit integer read of the rate.
    display.refresh = static_cast<int32_t>(mode.refresh);
    log_screen_size();
}

// The start mode is what the platform layer found when it opened the display. Without a
// display there is nothing to manage, so this is where the window manager's start fails.
int32_t dmInit() {
    SYS_ClearError();
    if (plat_open() != 0) return -1;
    dmGetCurrentMode();
    log_screen_size();
    return 0;
}

SYS_List_p wmGetVideoModes() {
    SYS_ClearError();
    int32_t count = plat_list_modes(nullptr, 0);
    if (count <= 0) return nullptr;
    auto* modes = new plat_mode_t[count];
    count = plat_list_modes(modes, count);
    SYS_List_p list = nullptr;
    for (int32_t i = 0; i < count; i++) {
        auto* m = static_cast<wm_videomode_t*>(SYS_MemGet(sizeof(wm_videomode_t), "wmGetVideoModes"));
        SYS_List_p grown = m ? SYS_ListAddLast(list, m) : nullptr;
        if (!grown) {
            // A partial list would pass for the display's whole list: give none.
            SYS_MEM_FREE(m);
            free_modes(list);
            delete[] modes;
            return sys_fail_null(ERR_NO_MEMORY);
        }
        list = grown;
        *m = wm_videomode_t{modes[i].width, modes[i].height, modes[i].bits, modes[i].refresh};
    }
    delete[] modes;
    return list;
}

int32_t dmSetMode(int32_t width, int32_t height, int32_t bits, float refresh) {
    SYS_ClearError();
    plat_mode_t mode{};
    if (plat_find_exact_mode(width, height, bits, refresh, &mode) != 0) return sys_fail(ERR_NO_DISPLAY_MODE);
    if (plat_capture() != 0) return sys_fail(ERR_DISPLAY_MANAGER);
    if (plat_set_mode(&mode) != 0) {
        plat_release_all();
        return sys_fail(ERR_DISPLAY_MANAGER);
    }
    dmGetCurrentMode();
    return 0;
}

// A restore that fails has been named on standard error and in the log by the platform layer.
// The display state follows what the screen shows afterwards, without a log line of its own, for
// the windows made later (the message box is centred on it).
int32_t dmRestoreMode() {
    SYS_ClearError();
    int32_t result = plat_is_open() ? plat_restore_start_mode() : 0;
    plat_release_all();
    plat_mode_t now{};
    if (plat_is_open() && plat_current_mode(&now) == 0) {
        display.width = now.width;
        display.height = now.height;
        display.bits = now.bits;
        display.refresh = static_cast<int32_t>(now.refresh);
    }
    return result == 0 ? 0 : sys_fail(ERR_DISPLAY_MANAGER);
}

int32_t dmDone() { return dmRestoreMode(); }

int32_t wmFade(int32_t direction, float duration) {
    SYS_ClearError();
    if (fade_held) return 0;
    if (direction != 0 && direction != 1) return sys_fail(ERR_INVALID_ARGUMENT);
    // No gamma ramp: the reservation is refused and the fade skipped.
    if (!plat_gamma_supported()) return 0;
    int32_t started = direction == 0 ? plat_fade(0.0f, 1.0f, duration, 1) : plat_fade(1.0f, 0.0f, duration, 0);
    if (started != 0) return 0;
    fade_held = true;
    return 0;
}

int32_t wmFadeRelease() {
    if (!fade_held) return 0;
    plat_fade_cancel_and_restore();
    fade_held = false;
    return 0;
}
