// Stop signals in every phase of a run, on the fake backend. The display has been switched and faded
// to black; two signals come 50 ms apart while the main thread is somewhere it does not look for
// them. The run leaves through the exit path: the start mode and the gamma ramp back, the signal and
// the log's closing in the log, exit code 128 + the signal. A signal the process inherited as ignored
// stays ignored, and a write to a closed pipe does not end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "demo/modules/dialogs.h"
#include "demo/modules/msgbox.h"
#include "demo/modules/shell.h"
#include "framework/core/exit.h"
#include "framework/core/file.h"
#include "framework/core/time.h"
#include "framework/graphics/dm.h"
#include "framework/platform/fake.h"
#include "tests/demo/modules/fake_display.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// Registered after the platform layer's exit hook, so it runs first: the way out takes a while,
// and the second signal arrives during it.
void slow_way_out() { SYS_Sleep(200); }

bool change_display() {
    dmSetMode(800, 600, 32, 0.0f);
    wmFade(0, 0.0f);
    return plat_fake()->modes[plat_fake()->current].width == 800 && top_of_ramp() == 0;
}

void signals_soon(int number, int count) {
    std::thread([number, count] {
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(getpid(), number);
        }
    }).detach();
}

struct Phase {
    const char* name;
    std::function<void()> run;  // never returns by itself
};

// What the main thread may be doing when a signal lands, none of which looks at the signal flag.
const Phase kPhases[] = {
    {"long step (loading, GL check)",
     [] {
         for (;;) SYS_Sleep(1000);
     }},
    {"busy step",
     [] {
         volatile unsigned long n = 0;
         for (;;) n = n + 1;
     }},
    {"blocking open (a FIFO)",
     [] {
         mkfifo("fifo", 0600);
         int fd = open("fifo", O_RDONLY);
         (void)fd;
         for (;;) pause();
     }},
    {"frame loop's event steps",
     [] {
         for (;;) wmProcessEvents();
     }},
    {"settings dialog", [] { settings_dialog(); }},
    {"message box",
     [] {
         dialog_engine_start();
         message_box("File not found: x.");
     }},
    {"framework shut-down's hooks",
     [] {
         sys_exit_add_hook(slow_way_out);
         sys_exit(0);
     }},
};

TEST(StopSignals, EveryPhaseRestoresTheDisplayAndLeaves) {
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (const Phase& phase : kPhases) {
            bool shut_down = std::string(phase.name) == "framework shut-down's hooks";
            auto r = vxtest::run_child(
                [&] {
                    sys_exit_on_signals();
                    sys_exit_add_hook(report_display);
                    start_fake_display(false);
                    CHILD_CHECK(change_display());
                    sys_exit_add_hook(slow_way_out);
                    signals_soon(number, 2);
                    phase.run();
                    return 5;
                },
                20);
            // A signal during the shut-down's own way out leaves with its code.
            EXPECT_EQ(r.exit_code, shut_down ? 0 : 128 + number) << number << " " << phase.name;
            EXPECT_EQ(r.out, "left with 1024x768, ramp top 65535\n") << number << " " << phase.name;
            if (shut_down) continue;
            std::string log = vxtest::mask(r.file("debug.log"));
            std::string name = sys_exit_signal_name(number);
            std::string end = "[base][F:L:f()]  ! stopped by " + name + " (signal " + std::to_string(number) +
                              ").\n\n--- End of log.\n\n";
            ASSERT_GE(log.size(), end.size()) << phase.name;
            EXPECT_EQ(log.substr(log.size() - end.size()), end) << number << " " << phase.name << "\n" << log;
        }
    }
}

// Before the framework has started there is no log and no display: the signal still ends the run.
TEST(StopSignals, BeforeTheFrameworkStarts) {
    auto r = vxtest::run_child(
        [] {
            sys_exit_on_signals();
            signals_soon(SIGINT, 2);
            for (;;) pause();
            return 5;
        },
        20);
    EXPECT_EQ(r.exit_code, 130);
}

// nohup and a script's background jobs start the program with these ignored: they stay so, and the
// others still end the run.
TEST(StopSignals, InheritedIgnoredSignalsStayIgnored) {
    for (int ignored : {SIGHUP, SIGINT, SIGQUIT}) {
        auto r = vxtest::run_child(
            [&] {
                signal(ignored, SIG_IGN);
                sys_exit_on_signals();
                sys_exit_add_hook(report_display);
                start_fake_display(true);
                CHILD_CHECK(change_display());
                kill(getpid(), ignored);
                SYS_Sleep(200);
                std::printf("still running\n");
                std::fflush(stdout);
                signals_soon(SIGTERM, 1);
                for (;;) SYS_Sleep(1000);
                return 5;
            },
            20);
        EXPECT_EQ(r.exit_code, 128 + SIGTERM) << ignored;
        EXPECT_EQ(r.out, "still running\nleft with 1024x768, ramp top 65535\n") << ignored;
    }
}

// The log's copy on standard output goes to a pipe whose reader has gone: the copy stops, the file
// log and the run go on.
TEST(StopSignals, ClosedPipeOnStandardOutputEndsOnlyTheCopy) {
    auto r = vxtest::run_child(
        [] {
            sys_exit_on_signals();
            int ends[2];
            CHILD_CHECK(pipe(ends) == 0);
            close(ends[0]);
            CHILD_CHECK(dup2(ends[1], STDOUT_FILENO) >= 0);
            static char a0[] = "prog", a1[] = "-c";
            static char* argv[] = {a0, a1};
            SYS_CfgAddArgs(2, argv);
            SYS_LogSetFile(vxtest::here("debug.log").c_str());
            SYS_LogInit();
            for (int i = 0; i < 3; ++i) SYS_Log(0, "line %d\n", i);
            return 7;
        },
        20);
    EXPECT_EQ(r.exit_code, 7);
    std::string log = r.file("debug.log");
    EXPECT_NE(log.find("line 0\nline 1\nline 2\n"), std::string::npos) << log;
}

// Standard output is a full pipe whose reader never reads: a log line's copy, the log's own end, a
// plain write or the shut-down's last flush blocks on it, wherever the signal finds the main
// thread. The run still leaves: with the signal's code, the file log ending with the stop, or,
// when the shut-down was already on its way out, with the shut-down's own code.
TEST(StopSignals, StandardOutputThatTakesNothingDoesNotHoldTheWayOut) {
    auto fill = [] {
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        static const char block[4096] = {};
        while (write(STDOUT_FILENO, block, sizeof block) > 0) {
        }
        fcntl(STDOUT_FILENO, F_SETFL, flags);
    };
    struct Route {
        const char* name;
        std::function<void()> run;  // never returns by itself
        bool shut_down;
    };
    const Route routes[] = {
        {"a log line's copy",
         [] {
             for (int i = 0;; ++i) SYS_Log(0, "line %d\n", i);
         },
         false},
        {"nothing writing",
         [&] {
             fill();
             for (;;) SYS_Sleep(1000);
         },
         false},
        {"a plain write",
         [&] {
             fill();
             std::printf("more\n");
             std::fflush(stdout);
             for (;;) pause();
         },
         false},
        {"the shut-down's last flush",
         [&] {
             fill();
             std::printf("more\n");  // held in the buffer until the way out flushes it
             sys_exit(0);
         },
         true},
    };
    for (int number : {SIGTERM, SIGINT}) {
        for (const Route& route : routes) {
            auto r = vxtest::run_child(
                [&] {
                    sys_exit_on_signals();
                    int ends[2];
                    CHILD_CHECK(pipe(ends) == 0);
                    CHILD_CHECK(dup2(ends[1], STDOUT_FILENO) >= 0);  // ends[0] stays open, unread
                    static char a0[] = "prog", a1[] = "-c";
                    static char* argv[] = {a0, a1};
                    SYS_CfgAddArgs(2, argv);
                    SYS_LogSetFile(vxtest::here("debug.log").c_str());
                    SYS_LogInit();
                    std::thread([number] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(450));
                        signals_soon(number, 2);  // a second one while the first is handled
                    }).detach();
                    route.run();
                    return 5;
                },
                20);
            EXPECT_EQ(r.exit_code, route.shut_down ? 0 : 128 + number) << number << " " << route.name;
            if (route.shut_down) continue;
            std::string log = vxtest::mask(r.file("debug.log"));
            std::string end = "[base][F:L:f()]  ! stopped by " + std::string(sys_exit_signal_name(number)) +
                              " (signal " + std::to_string(number) + ").\n\n--- End of log.\n\n";
            ASSERT_GE(log.size(), end.size()) << route.name;
            EXPECT_EQ(log.substr(log.size() - end.size()), end) << number << " " << route.name;
        }
    }
}

}  // namespace
