// The demo side's runtime: the start routine's floating-point set-up and arguments, the one
// halt every way out of the program goes through, run-time error reports, and rounding.
#pragma once
#include <cstdint>

// Run-time error numbers, as the runtime reports them and leaves with them.
enum : int32_t {
    RTE_FILE_NOT_FOUND = 2,
    RTE_PATH_NOT_FOUND = 3,
    RTE_ACCESS_DENIED = 5,
    RTE_DISK_READ = 100,
    RTE_DISK_WRITE = 101,
    RTE_DIVISION_BY_ZERO = 200,
    RTE_FLOAT_OVERFLOW = 205,
    RTE_INVALID_FLOAT_OPERATION = 207,
    RTE_UNHANDLED_EXCEPTION = 217,
};

// Round to nearest with ties to even and, on x87, 64-bit mantissas; no exception is unmasked:
// faults are found by the explicit checks below, never by traps.
void runtime_set_fpu();

// The process's arguments as the start routine received them.
void runtime_set_args(int32_t argc, char** argv, char** envp);
int32_t runtime_argc();
char** runtime_argv();
char** runtime_envp();

// The end of every way out: the runtime modules' end routines, standard output flushed, exit
// with the code's low byte.
[[noreturn]] void runtime_halt(int32_t code);

// "Runtime error N at $ADDR" on standard output, then the halt with N. The address is the
// caller's.
[[noreturn]] void run_error(int32_t code);
// The two-line report of an error that nothing handled, then the halt with 217:
// "An unhandled exception occurred at $ADDR:" and "kind: message".
[[noreturn]] void run_error_unhandled(const char* kind, const char* message);
// The input/output error number for an errno value.
int32_t run_error_from_errno(int err);

// An extended-precision result checked as the runtime's floating-point unit would: infinity
// stops the program with 205, not-a-number with 207. Returns the value.
long double check_real(long double value);
// Division that stops with 200 on a zero divisor (0 / 0 is an invalid operation, 207).
long double real_div(long double a, long double b);
int32_t int_div(int32_t a, int32_t b);
int32_t int_mod(int32_t a, int32_t b);

// Nearest integer, halves to the even neighbour. A value out of range stops with 207.
int64_t round_even(long double value);
