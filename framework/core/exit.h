// The one way the framework leaves the process: flush what is buffered, then _exit.
#pragma once
#include <cstdint>

[[noreturn]] void sys_exit(int32_t code);

// Registers a routine that sys_exit runs before it flushes (at most 8; the newest first).
// For state that outlives the process otherwise, such as a display mode.
int32_t sys_exit_add_hook(void (*hook)());

// SIGINT, SIGTERM and SIGHUP only record their number, which is safe in a handler; the event
// step and the waits look at it and leave through sys_exit with 128 + the number, so the hooks
// run in normal context. A second such signal ends the process at once, by the default action.
int32_t sys_exit_on_signals();
// The number of the signal received, 0 when none.
int32_t sys_exit_signal();
// Leaves through sys_exit(128 + number) when a signal was received; returns otherwise.
void sys_exit_if_signalled();
