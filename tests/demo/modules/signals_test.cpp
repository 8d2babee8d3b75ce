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
#include <cstring>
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
#include "framework/platform/backend.h"
#include "framework/platform/fake.h"
#include "tests/demo/modules/fake_display.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/demo/modules/moments.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// Registered after the platform layer's exit hook, so it runs first: the way out is under way, and
// holds there until the second signal has been sent.
void slow_way_out() {
    vxtest::reach("way out");
    vxtest::await("second signal sent");
}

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
    std::function<void()> run;          // never returns by itself
    const char* moment = "main there";  // when the main thread is in the phase
};

// What the main thread may be doing when a signal lands, none of which looks at the signal flag. Each
// says when it is there: just before its step, or at the dialogs' wait for events (the platform
// layer's step "events: wait"); the shut-down once its way out is under way.
const Phase kPhases[] = {
    {"long step (loading, GL check)",
     [] {
         vxtest::reach("main there");
         for (;;) SYS_Sleep(1000);
     }},
    {"busy step",
     [] {
         vxtest::reach("main there");
         volatile unsigned long n = 0;
         for (;;) n = n + 1;
     }},
    {"blocking open (a FIFO)",
     [] {
         mkfifo("fifo", 0600);
         vxtest::reach("main there");
         int fd = open("fifo", O_RDONLY);
         (void)fd;
         for (;;) pause();
     }},
    {"frame loop's event steps",
     [] {
         vxtest::reach("main there");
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
     },
     "way out"},
};

// The first signal once the main thread is in its phase, the second once the way out is under way.
void signals_at_the_moments(int number, const char* phase_moment) {
    std::thread([number, phase_moment] {
        vxtest::await(phase_moment);
        kill(getpid(), number);
        vxtest::await("way out");
        kill(getpid(), number);
        vxtest::reach("second signal sent");
    }).detach();
}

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
                    plat_step_hook = vxtest::main_at_event_wait;
                    signals_at_the_moments(number, phase.moment);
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

// Whether the main thread sleeps in a write to standard output. Read without stdio: the shut-down's
// flush holds the list of streams while it waits, and an fopen would wait for it.
bool main_writes_to_stdout() {
#if defined(__x86_64__)
    const char writing[] = "1 0x1 ";
#else
    const char writing[] = "64 0x1 ";
#endif
    std::string task = "/proc/self/task/" + std::to_string(getpid()) + "/syscall";
    char call[sizeof writing] = {};
    int fd = open(task.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, call, sizeof call - 1) : -1;
    if (fd >= 0) close(fd);
    return n == static_cast<ssize_t>(sizeof call - 1) && std::strcmp(call, writing) == 0;
}

// Waits until the main thread sleeps in a write to standard output; a run that never gets there
// ends with 97, far past what a busy machine takes.
void await_main_writing_to_stdout() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!main_writes_to_stdout()) {
        if (std::chrono::steady_clock::now() > deadline) {
            vxtest::write_file("never", "the main thread never blocked writing to standard output");
            _exit(97);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
        bool blocked = true;  // the signal comes once the main thread is blocked writing to the pipe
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
             vxtest::reach("main there");
             for (;;) SYS_Sleep(1000);
         },
         false, false},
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
                    std::thread([number, blocked = route.blocked] {
                        if (blocked)
                            await_main_writing_to_stdout();
                        else
                            vxtest::await("main there");
                        kill(getpid(), number);
                        // A second one while the first is handled; sent after it, whatever the spacing.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        kill(getpid(), number);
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
