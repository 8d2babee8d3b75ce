/*
 * Hooks the framework window manager into the subsystem registry, both its start and its empty
 * stop under slot 1.
 */
#include "demo/modules/wm.h"

#include "demo/modules/base.h"
#include "demo/modules/subsystems.h"
#include "framework/graphics/WM.h"

void wm_unit_init() {
    subsystem_add_init("Window manager ...", 1, wm_subsystem_init);
    subsystem_add_exit("Uninit window manager ...", 1, wm_subsystem_exit);
}

void wm_subsystem_init() {
    if (wmInit() != 0) fatal_error("WM initialization error.");
}

void wm_subsystem_exit() {}
