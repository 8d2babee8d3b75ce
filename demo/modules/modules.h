// The program's start: the runtime's floating-point set-up, the modules' start-ups in their
// fixed order, the main body, and the halt.
#pragma once
#include <cstdint>

// Runs every module's start-up routine once, in the program's fixed order.
void modules_init();

// The start routine: sets the floating-point arithmetic, records the arguments, runs
// modules_init, then the main body; when the main body returns, the runtime's normal end
// (halt with exit code 0). Never returns.
[[noreturn]] void program_start(int32_t argc, char** argv, char** envp, void (*main_body)());
