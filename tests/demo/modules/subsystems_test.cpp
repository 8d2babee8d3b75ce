/*
 * Tests the subsystem registry and the program's ways out, each run in a child process. Routines
 * are registered into numbered slots; subsystems_init runs the init slots upward and
 * subsystems_exit runs the exit slots downward, and each writes its lines to debug.log. The tests
 * cover replacing a routine, removing one, cutting names to 32 characters and rejecting bad slots,
 * fatal_error during start-up and during shut-down, and the exit codes of each way out. They also
 * check that program_start sets round-to-nearest and hands the arguments to the main body.
 * Registered routines print through record, and each test compares the child's standard output and
 * log with the expected text.
 */
#include "demo/modules/subsystems.h"

#include <gtest/gtest.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/modules.h"
#include "demo/modules/runtime.h"
#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/demo/modules/logging.h"
#include "tests/support/child.h"

namespace {

// Filled only in the child process; the tests read the copy that record prints to standard output.
std::string calls;  // what the registered routines did, in order

void record(const char* what) {
    calls += what;
    calls += ' ';
    std::printf("%s ", what);
}

// Slot 0 has only an exit routine, so start-up logs four calls while shut-down runs five routines.
void register_the_five() {
    subsystem_add_exit("Release base lib ...", 0, [] { record("exit0"); });
    subsystem_add_init("Window manager ...", 1, [] { record("init1"); });
    subsystem_add_exit("Uninit window manager ...", 1, [] { record("exit1"); });
    subsystem_add_init("GL unit ...", 2, [] { record("init2"); });
    subsystem_add_exit("Uninit GL unit ...", 2, [] { record("exit2"); });
    subsystem_add_init("GLU unit ...", 3, [] { record("init3"); });
    subsystem_add_exit("Uninit GLU unit ...", 3, [] { record("exit3"); });
    subsystem_add_init("Texture loader ...", 4, [] { record("init4"); });
    subsystem_add_exit("Uninit texture loader ...", 4, [] { record("exit4"); });
}

// Expected log of subsystems_init after register_the_five: a separator line and a call line for
// each of slots 1 to 4.
const char* const kInitLines =
    "[init] --- subsystems\n"
    "[init] -------------------------\n[init] call : Window manager ...\n"
    "[init] -------------------------\n[init] call : GL unit ...\n"
    "[init] -------------------------\n[init] call : GLU unit ...\n"
    "[init] -------------------------\n[init] call : Texture loader ...\n"
    "[init] --- end\n";

TEST(Registry, InitRunsSlotsUpwardAndExitDownwardWithTheirLines) {
    auto r = vxtest::run_child([]() -> int {
        start_logging();
        register_the_five();
        subsystems_init();
        // subsystems_exit ends the process with the code it is given, so the lambda never reaches
        // its end.
        subsystems_exit(1);
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "init1 init2 init3 init4 exit4 exit3 exit2 exit1 exit0 ");
    EXPECT_EQ(r.file("debug.log"), std::string(kInitLines) + kExitLines + kEndOfLog);
}

// Checks that a second routine in slot 5 replaces the first, and that removing by the cut
// 32-character name takes slot 6 but leaves slot 7. Removing a name with no match changes nothing,
// and slots 32 and -1 are refused with a log line each.
TEST(Registry, ReplacingCuttingRemovingAndBadSlots) {
    auto r = vxtest::run_child([] {
        start_logging();
        subsystem_add_init("first", 5, [] { record("first"); });
        subsystem_add_init("second", 5, [] { record("second"); });
        std::string forty(40, 'n');
        subsystem_add_init(forty.c_str(), 6, [] { record("forty"); });
        subsystem_add_init(forty.c_str(), 7, [] { record("forty-again"); });
        if (subsystem_init_table()[6].name.size() != 32) return 1;
        subsystem_remove_init(forty.c_str());  // the first match only, found by the cut name
        subsystem_remove_init("nothing");
        subsystem_add_init("too high", 32, [] { record("32"); });
        subsystem_add_exit("negative", -1, [] { record("-1"); });
        subsystems_init();
        // Exit code 0 only when slot 6 was emptied by the removal and slot 7 is still active.
        return subsystem_init_table()[6].active == 0 && subsystem_init_table()[7].active == 1 ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "second forty-again ");
    EXPECT_EQ(r.file("debug.log"),
              "[init] ! slot 32 out of range: too high\n"
              "[exit] ! slot -1 out of range: negative\n"
              "[init] --- subsystems\n"
              "[init] -------------------------\n[init] call : second\n"
              "[init] -------------------------\n[init] call : " +
                  std::string(32, 'n') + "\n[init] --- end\n");
}

// fatal_error in slot 2 stops start-up before slots 3 and 4, prints its message, runs all five
// exit routines and ends with code 0.
TEST(Registry, FatalErrorDuringInitRunsEveryShutDownRoutineAndExitsZero) {
    auto r = vxtest::run_child([] {
        start_logging();
        register_the_five();
        subsystem_add_init("GL unit ...", 2, [] { fatal_error("OpenGL lib not found."); });
        subsystems_init();
        // Reached only if subsystems_init returned.
        return 9;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "init1 OpenGL lib not found.\nexit4 exit3 exit2 exit1 exit0 ");
    EXPECT_EQ(r.file("debug.log"),
              "[init] --- subsystems\n"
              "[init] -------------------------\n[init] call : Window manager ...\n"
              "[init] -------------------------\n[init] call : GL unit ...\n"
              "OpenGL lib not found.\n" +
                  std::string(kExitLines) + kEndOfLog);
}

// fatal_error inside the slot-3 exit routine prints its message and ends the run at once: slots 2
// to 0 never run, and no end-of-log line is written.
TEST(Registry, FatalErrorWhileShuttingDownHaltsWithoutRecursing) {
    auto r = vxtest::run_child([]() -> int {
        start_logging();
        register_the_five();
        subsystem_add_exit("Uninit GLU unit ...", 3, [] { fatal_error("again"); });
        subsystems_exit(1);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "exit4 again\n");
    EXPECT_EQ(r.file("debug.log"),
              "[exit] --- subsystems\n[exit] call : Uninit texture loader ...\n"
              "[exit] call : Uninit GLU unit ...\nagain\n");
}

// Every way out: its exit code and whether the framework's shut-down wrote its closing line.
TEST(Registry, WaysOut) {
    // Each case gives a way out, the exit code it must end with, and whether debug.log must end
    // with the framework's closing line.
    struct Case {
        const char* way;
        std::function<void()> leave;
        int exit_code;
        bool end_of_log;
    } cases[] = {
        {"normal end", [] { program_start(0, nullptr, nullptr, nullptr, [] {}); }, 0, false},
        {"fatal_error", [] { fatal_error("Unable to create window."); }, 0, true},
        {"error callback", [] { subsystems_exit(1); }, 1, true},
        {"settings dialog failed", [] { subsystems_exit(0); }, 0, true},
        {"settings dialog cancelled", [] { runtime_halt(0); }, 0, false},
        {"run-time error", [] { run_error(RTE_DIVISION_BY_ZERO); }, 200, false},
        {"code above 255", [] { subsystems_exit(258); }, 2, true},
    };
    // Each case runs in a new child; 99 would show that leave returned.
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            start_logging();
            c.leave();
            return 99;
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.way;
        EXPECT_EQ(r.file("debug.log").find("--- End of log.") != std::string::npos, c.end_of_log) << c.way;
    }
}

}  // namespace

namespace {

// Rounding is set upward first, so only program_start's own setup can make nearbyint(2.5) give 2
// (upward would give 3).
TEST(Start, SetsRoundToNearestAndEntersTheMainBodyWithTheArguments) {
    auto r = vxtest::run_child([]() -> int {
        std::fesetround(FE_UPWARD);
        static char a0[] = "prog", a1[] = "default";
        static char* argv[] = {a0, a1, nullptr};
        program_start(2, argv, nullptr, nullptr, [] {
            bool nearest = std::fegetround() == FE_TONEAREST && std::nearbyint(2.5) == 2.0;
#if defined(__x86_64__) || defined(__i386__)
            fpu_control_t cw;
            _FPU_GETCW(cw);
            // On x87 the control word must also select extended precision and mask all six
            // exceptions (the low six bits).
            nearest = nearest && (cw & _FPU_EXTENDED) == _FPU_EXTENDED && (cw & 0x3F) == 0x3F;
#endif
            // Prints argc, the first argument and the rounding flag, which must read "2 default
            // 1".
            std::printf("%d %s %d", runtime_argc(), runtime_argv()[1], nearest ? 1 : 0);
        });
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "2 default 1");
}

}  // namespace
