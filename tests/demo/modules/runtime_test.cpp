/*
 * Checks the runtime module's error exits, halt, rounding, safe integer and real arithmetic, and
 * kept arguments. Each exit case runs in a child from vxtest::run_child, which compares its exit
 * code and standard output. masked_address turns the printed address into fixed text so that the
 * expected lines can be written out.
 */
#include "demo/modules/runtime.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <limits>

#include "tests/support/child.h"

namespace {

// Replaces the 16 hex digits after every "$" by "ADDR".
std::string masked_address(std::string out) {
    for (size_t at = out.find('$'); at != std::string::npos; at = out.find('$', at + 1)) {
        size_t end = at + 1;
        while (end < out.size() && std::isxdigit(static_cast<unsigned char>(out[end]))) ++end;
        // Only a run of exactly 16 hex digits is replaced; any other length stays, so the caller's
        // comparison fails and shows it. Example: "at $00000000004011a0\n" becomes "at $ADDR\n".
        if (end - at - 1 == 16) out.replace(at + 1, 16, "ADDR");
    }
    return out;
}

TEST(Runtime, RunErrorsReportOnStandardOutputAndLeaveWithTheirNumber) {
    struct Case {
        int32_t code;
        std::function<void()> raise;
    } cases[] = {
        {200, [] { int_div(1, 0); }},
        {200, [] { int_mod(7, 0); }},
        {200, [] { real_div(1.0L, 0.0L); }},
        {207, [] { real_div(0.0L, 0.0L); }},
        {205, [] { check_real(std::numeric_limits<long double>::infinity()); }},
        {207, [] { check_real(std::numeric_limits<long double>::quiet_NaN()); }},
        {207, [] { round_even(1e30L); }},
        {2, [] { run_error(run_error_from_errno(ENOENT)); }},
        {3, [] { run_error(run_error_from_errno(ENOTDIR)); }},
        {5, [] { run_error(run_error_from_errno(EACCES)); }},
        {101, [] { run_error(RTE_DISK_WRITE); }},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            std::printf("buffered ");  // the halt flushes what is pending
            c.raise();
            // Reached only if the raise did not end the child.
            return 99;
        });
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(masked_address(r.out), "buffered Runtime error " + std::to_string(c.code) + " at $ADDR\n");
    }
}

TEST(Runtime, UnhandledErrorHasItsTwoLineForm) {
    auto r = vxtest::run_child(
        []() -> int { run_error_unhandled("EConvertError", "\"x\" is an invalid integer"); });
    EXPECT_EQ(r.exit_code, 217);
    EXPECT_EQ(masked_address(r.out),
              "An unhandled exception occurred at $ADDR:\nEConvertError: \"x\" is an invalid integer\n");
}

TEST(Runtime, HaltLeavesWithTheLowByte) {
    // Only the low byte of the halt code leaves the process: 257 & 255 = 1.
    EXPECT_EQ(vxtest::run_child([]() -> int { runtime_halt(257); }).exit_code, 1);
    EXPECT_EQ(vxtest::run_child([]() -> int { runtime_halt(0); }).exit_code, 0);
}

TEST(Runtime, RoundingHalvesToEvenAndSafeArithmetic) {
    runtime_set_fpu();
    struct Case {
        long double value;
        int64_t expect;
    } cases[] = {{0.5L, 0},
                 {1.5L, 2},
                 {2.5L, 2},
                 {-0.5L, 0},
                 {-1.5L, -2},
                 {-2.5L, -2},
                 {2.4999L, 2},
                 {2.5001L, 3},
                 {1024 / 16.0L * 9.0L, 576},
                 {1280 / 16.0L * 9.0L, 720}};
    // Halves go to the even neighbour in both signs (2.5 to 2, -1.5 to -2); 1024 / 16 * 9 is
    // exactly 576.
    for (const Case& c : cases) EXPECT_EQ(round_even(c.value), c.expect) << static_cast<double>(c.value);
    EXPECT_EQ(int_div(-7, 2), -3);  // toward zero
    EXPECT_EQ(int_mod(-7, 2), -1);
    // The one quotient that overflows gives INT32_MIN, with remainder 0, instead of ending the
    // run.
    EXPECT_EQ(int_div(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(int_mod(INT32_MIN, -1), 0);
    EXPECT_EQ(real_div(1.0L, 4.0L), 0.25L);
}

TEST(Runtime, ArgumentsAreKept) {
    char a0[] = "prog", a1[] = "-v";
    char* argv[] = {a0, a1, nullptr};
    runtime_set_args(2, argv, nullptr);
    EXPECT_EQ(runtime_argc(), 2);
    EXPECT_STREQ(runtime_argv()[1], "-v");
}

}  // namespace
