// The program's start: the runtime's floating-point set-up, the modules' start-ups in their
// fixed order, the main body, and the halt.
#pragma once
#include <cstdint>

// The start routine: sets the floating-point arithmetic, records the arguments, runs the
// program's module start-ups (start_ups, when given: every module's start-up routine once, in
// the program's fixed order), then the main body; when the main body returns, the runtime's
// normal end (halt with exit code 0). Never returns.
[[noreturn]] void program_start(int32_t argc, char** argv, char** envp, void (*start_ups)(),
                                void (*main_body)());
