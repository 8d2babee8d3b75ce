// The show's executable: the stop signals are taken first of all, so that one arriving in any
// phase leaves with the display as it was found; then the runtime's start routine runs the
// modules' start-ups, then the main body, and ends the process itself.
#include "demo/modules/modules.h"
#include "demo/program/demo.h"
#include "demo/program/startup.h"
#include "framework/core/exit.h"

int main(int argc, char** argv, char** envp) {
    sys_exit_on_signals();
    program_start(argc, argv, envp, modules_init, demo_main);
}
