// The one way the framework leaves the process: flush what is buffered, then _exit.
#pragma once
#include <cstdint>

[[noreturn]] void sys_exit(int32_t code);

// Registers a routine that sys_exit runs before it flushes (at most 8; the newest first).
// For state that outlives the process otherwise, such as a display mode.
int32_t sys_exit_add_hook(void (*hook)());
