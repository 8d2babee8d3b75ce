/*
 * Sets up floating point and records the arguments, runs the start-ups and main body when given,
 * then halts with code 0.
 */
#include "demo/modules/modules.h"

#include "demo/modules/runtime.h"

void program_start(int32_t argc, char** argv, char** envp, void (*start_ups)(), void (*main_body)()) {
    runtime_set_fpu();
    runtime_set_args(argc, argv, envp);
    if (start_ups) start_ups();
    if (main_body) main_body();
    runtime_halt(0);
}
