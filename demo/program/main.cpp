// The show's executable: the runtime's start routine runs the modules' start-ups, then the main body, and
// ends the process itself.
#include "demo/modules/modules.h"
#include "demo/program/demo.h"
#include "demo/program/startup.h"

int main(int argc, char** argv, char** envp) { program_start(argc, argv, envp, modules_init, demo_main); }
