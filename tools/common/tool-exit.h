// The way out of the project's tools: a result that did not all reach standard output (a full
// disk, the file-size limit, a closed pipe when SIGPIPE is ignored) is a failure, never exit 0.
#pragma once

// Closes standard output, flushing what is still buffered. The code when everything written to
// it arrived; otherwise one line "<program>: standard output: <reason>" on standard error and
// the code, or 1 when the code was 0. A standard output that was closed from the start and got
// nothing is no failure.
int tool_close_output(const char* program, int code);

// The same, then leaves through _exit with the result.
[[noreturn]] void tool_exit(const char* program, int code);

// Whether a stopping signal that was ignored when the program started is caught all the same.
enum class ToolStopIgnored { stay_ignored, xfsz_caught };

// A run ended by SIGINT, SIGTERM, SIGHUP or SIGXFSZ (the file-size limit) calls cleanup (which
// must be async-signal-safe), says "<program>: stopped by <signal>" on standard error and leaves
// through _exit with 128 + the signal. Signals ignored when the program started stay ignored,
// except SIGXFSZ with ToolStopIgnored::xfsz_caught. The program name is kept, not copied.
void tool_catch_stops(const char* program, void (*cleanup)(), ToolStopIgnored ignored);
