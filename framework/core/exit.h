// The one way the framework leaves the process: flush what is buffered, then _exit.
#pragma once
#include <cstdint>

// The first thread to call it leaves the process with the code; a thread that calls it while
// another is leaving waits there for the process to end.
[[noreturn]] void sys_exit(int32_t code);

// The same, with the log's end written after the hooks: for a way out the program did not
// choose, such as a lost connection to the X server.
[[noreturn]] void sys_exit_closing_log(int32_t code);

// Registers a routine that sys_exit runs before it flushes (at most 8; the newest first).
// For state that outlives the process otherwise, such as a display mode. The hooks run once.
int32_t sys_exit_add_hook(void (*hook)());
// Starts the way out on this thread without leaving yet: the hooks run now, while the log is
// still open; the sys_exit that follows only flushes. A thread that calls it while another is
// leaving waits there for the process to end.
void sys_exit_begin();
// 1 when this thread owns the way out (it now does, or did already), 0 when another one leaves.
int32_t sys_exit_claim();
// 1 when this thread is the one leaving (its hooks may be running).
int32_t sys_exit_owned_here();
// What the running hook is putting back (a static text; null when done), for the log line of a
// way out that the stop signal's deadline cuts short.
void sys_exit_note_unfinished(const char* text);

// Takes the stop signals SIGINT, SIGTERM, SIGHUP and SIGQUIT, and ignores SIGPIPE and SIGXFSZ so
// that a write to a closed pipe fails with EPIPE and one past the file-size limit with EFBIG
// instead (a handler already set for SIGXFSZ stays). A stop signal is handed to a watcher thread, which
// leaves at once through the exit hooks (so the display goes back whatever the main thread is
// doing), writes the signal's line and the log's closing, and exits with 128 + its number. From
// the signal on, the process ends within two seconds whatever the hooks or the flush wait on:
// the hooks get one second, and the log then names what they left undone. A stop signal that was
// ignored when the process started stays ignored. Further signals while leaving are absorbed; a
// thread already leaving keeps its own code, within the same two seconds. Call it first thing;
// calling it again in the same process does nothing, and a forked child that calls it gets a
// watcher of its own.
int32_t sys_exit_on_signals();
// The number of the first stop signal received, 0 when none.
int32_t sys_exit_signal();
// Leaves as the watcher does when a stop signal was received; returns otherwise.
void sys_exit_if_signalled();
// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", or "signal" for another number.
const char* sys_exit_signal_name(int32_t number);
