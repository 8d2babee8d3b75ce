/*
 * Registers the texture loader in the registry at slot 4 for start-up and shut-down, and passes
 * short-string names to it as C strings.
 */
#include "demo/modules/tl.h"

#include "demo/modules/base.h"
#include "demo/modules/subsystems.h"

void tl_unit_init() {
    subsystem_add_init("Texture loader ...", 4, tl_subsystem_init);
    subsystem_add_exit("Uninit texture loader ...", 4, tl_subsystem_exit);
}

void tl_subsystem_init() { txInit(nullptr); }

void tl_subsystem_exit() {}

txBitmap* tl_load(const short_string& name) { return txLoad(unit_cstr(name)); }

int32_t tl_save(txBitmap* image, const short_string& name, int32_t format) {
    return txSave(format, unit_cstr(name), image);
}
