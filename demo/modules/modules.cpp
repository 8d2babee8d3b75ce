#include "demo/modules/modules.h"

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/runtime.h"
#include "demo/modules/tl.h"
#include "demo/modules/wm.h"

namespace {

// The runtime's own modules: heap, input and output, exceptions and threads; resource strings;
// time zone; utilities. Linux prepares all of it before main, so their start-ups are empty.
void runtime_core_init() {}
void runtime_objects_init() {}
void runtime_os_init() {}
void runtime_utilities_init() {}

// In start-up order; each entry runs once.
void (*const module_start_ups[])() = {
    runtime_core_init,
    base_unit_init,
    wm_unit_init,
    runtime_objects_init,
    runtime_os_init,
    runtime_utilities_init,
    gl_unit_init,
    glu_unit_init,
    tl_unit_init,
};

}  // namespace

void modules_init() {
    for (auto start_up : module_start_ups) start_up();
}

void program_start(int32_t argc, char** argv, char** envp, void (*main_body)()) {
    runtime_set_fpu();
    runtime_set_args(argc, argv, envp);
    modules_init();
    if (main_body) main_body();
    runtime_halt(0);
}
