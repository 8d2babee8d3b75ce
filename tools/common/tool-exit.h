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
