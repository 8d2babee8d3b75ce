// The way in and out of the project's tools: the stop signals taken as the show takes them, and
// a result that did not all reach standard output (a full disk, the file-size limit, a closed
// pipe when SIGPIPE is ignored) is a failure, never exit 0.
#pragma once

// Closes standard output, flushing what is still buffered. The code when everything written to
// it arrived; otherwise one line "<program>: standard output: <reason>" on standard error and
// the code, or 1 when the code was 0. A standard output that was closed from the start and got
// nothing is no failure.
int tool_close_output(const char* program, int code);

// The same, then leaves through _exit with the result.
[[noreturn]] void tool_exit(const char* program, int code);

// A run ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT removes the temporary files (and the folders
// made for them) of every file replacement under way, says "<program>: stopped by <signal>" on
// standard error and leaves through _exit with 128 + the signal. SIGXFSZ is ignored, so a write
// at the file-size limit fails with EFBIG and is named by its writer. SIGPIPE, and every other
// signal that ends a process by default but the crashes (SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
// SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU, SIGSYS, SIGTRAP, the real-time signals; not
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), end the run by that signal as by default, once the
// same temporary files are removed. Signals ignored or caught when the program started stay so,
// and a handler already set for SIGXFSZ stays. The program name is kept, not copied.
void tool_catch_stops(const char* program);

// Every tool's main: the stops caught as tool_catch_stops does, then its options, then run, whose
// result leaves through tool_exit. "--help" or "-h" prints usage on standard output and ends with
// 0; any other argument before a "--" that begins with "-" (but "-" alone, a name) is an unknown
// option: "<program>: unknown option <it>" and usage on standard error, ending with 2. A "--" is
// taken out; run gets every other argument. An exception that escapes run is named on standard
// error as "<program>: <what>" and fails the run with 1. usage is kept, not copied.
[[noreturn]] void tool_main(const char* program, const char* usage, int argc, char** argv,
                            int (*run)(int argc, char** argv));

// For a run whose arguments do not fit: the usage given to tool_main on standard error; 2.
int tool_usage_error();
