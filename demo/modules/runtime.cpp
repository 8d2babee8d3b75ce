/*
 * Holds the process arguments, the floating-point mode and the one halt path. Error reports print
 * the caller's return address and halt with the error number. The arithmetic helpers check zero
 * divisors, infinities, not-a-numbers and rounding range themselves, so no floating-point trap is
 * needed.
 */
#include "demo/modules/runtime.h"

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "framework/core/exit.h"

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

namespace {

// Filled once by runtime_set_args from the start routine; the getters return 0 and null before
// then.
int32_t arg_count = 0;
char** arg_vector = nullptr;
char** env_vector = nullptr;

// The runtime's own modules that have an end routine (utilities, operating-system support,
// object support) need nothing on Linux; their places in the end order are kept here.
void end_utilities() {}
void end_os_support() {}
void end_object_support() {}

// The caller supplies the address, normally its own return address, which names the code that
// called it.
[[noreturn]] void report_and_halt(int32_t code, const void* address) {
    std::printf("Runtime error %d at $%016llX\n", code,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    runtime_halt(code);
}

}  // namespace

void runtime_set_fpu() {
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
    fpu_control_t cw;
    _FPU_GETCW(cw);
    // Clears the precision bits and selects extended precision, so long double work keeps 64-bit
    // mantissas.
    cw = (cw & ~(_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE)) | _FPU_EXTENDED;
    cw |= _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;
    _FPU_SETCW(cw);
#endif
}

void runtime_set_args(int32_t argc, char** argv, char** envp) {
    arg_count = argc;
    arg_vector = argv;
    env_vector = envp;
}

int32_t runtime_argc() { return arg_count; }
char** runtime_argv() { return arg_vector; }
char** runtime_envp() { return env_vector; }

void runtime_halt(int32_t code) {
    end_utilities();
    end_os_support();
    end_object_support();
    // Only the low byte reaches the exit status: a code of 300 leaves as 44.
    sys_exit(code & 0xFF);
}

void run_error(int32_t code) { report_and_halt(code, __builtin_return_address(0)); }

void run_error_unhandled(const char* kind, const char* message) {
    std::printf("An unhandled exception occurred at $%016llX:\n%s: %s\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))),
                kind ? kind : "Exception", message ? message : "");
    runtime_halt(RTE_UNHANDLED_EXCEPTION);
}

int32_t run_error_from_errno(int err) {
    switch (err) {
        case ENOENT:
            return RTE_FILE_NOT_FOUND;
        case ENOTDIR:
            return RTE_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return RTE_ACCESS_DENIED;
        default:
            return RTE_PATH_NOT_FOUND;
    }
}

long double check_real(long double value) {
    if (std::isnan(value)) report_and_halt(RTE_INVALID_FLOAT_OPERATION, __builtin_return_address(0));
    if (std::isinf(value)) report_and_halt(RTE_FLOAT_OVERFLOW, __builtin_return_address(0));
    return value;
}

long double real_div(long double a, long double b) {
    if (b == 0) {
        // A zero or not-a-number dividend over zero has no meaningful quotient, so it is an
        // invalid operation, 207; any other dividend over zero is division by zero, 200.
        report_and_halt(a == 0 || std::isnan(a) ? RTE_INVALID_FLOAT_OPERATION : RTE_DIVISION_BY_ZERO,
                        __builtin_return_address(0));
    }
    return check_real(a / b);
}

int32_t int_div(int32_t a, int32_t b) {
    if (b == 0) report_and_halt(RTE_DIVISION_BY_ZERO, __builtin_return_address(0));
    if (b == -1) return static_cast<int32_t>(-static_cast<int64_t>(a));  // INT32_MIN wraps
    return a / b;
}

int32_t int_mod(int32_t a, int32_t b) {
    if (b == 0) report_and_halt(RTE_DIVISION_BY_ZERO, __builtin_return_address(0));
    // INT32_MIN % -1 would overflow in C++, and every remainder by -1 is 0 anyway.
    if (b == -1) return 0;
    return a % b;
}

int64_t round_even(long double value) {
    // 2^63 is the first value out of range on either side but the lowest.
    if (!(value >= -9223372036854775808.0L && value < 9223372036854775808.0L)) {
        report_and_halt(RTE_INVALID_FLOAT_OPERATION, __builtin_return_address(0));
    }
    // llrintl rounds in the current mode, which runtime_set_fpu set to nearest, so 2.5 gives 2 and
    // 3.5 gives 4.
    return std::llrintl(value);
}
