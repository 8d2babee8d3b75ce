// The demo shell's ways out. On the fake backend: SIGINT, SIGTERM and SIGHUP during the event steps
// and the dialogs' waits leave with the display as it was found; the error callback's message
// reaches standard error while the box waits; the dialogs wait for events between passes. Under
// Xvfb: the idle settings dialog's processor use, written to the test's log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "demo/modules/base.h"
#include "demo/modules/dialogs.h"
#include "demo/modules/msgbox.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "framework/core/exit.h"
#include "framework/core/file.h"
#include "framework/graphics/dm.h"
#include "framework/graphics/widget.h"
#include "framework/platform/backend.h"
#include "framework/platform/fake.h"
#include "tests/demo/modules/dialog_events.h"
#include "tests/demo/modules/fake_display.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/demo/modules/moments.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// The state of a show in full screen: the mode switched and the screen faded to black.
bool change_display() {
    dmSetMode(800, 600, 32, 0.0f);
    wmFade(0, 0.0f);
    return plat_fake()->modes[plat_fake()->current].width == 800 && top_of_ramp() == 0;
}

// The signal comes from another thread once the main thread is in its wait: it says so before the
// event steps, and the dialogs' waits say so through the platform layer's step "events: wait".
void signal_once_waiting(int number) {
    plat_step_hook = vxtest::main_at_event_wait;
    std::thread([number] {
        vxtest::await("main there");
        kill(getpid(), number);
    }).detach();
}

wm_event_t key(int32_t action, int32_t code) {
    wm_event_t e{};
    e.type = WM_EVENT_KEY;
    e.key = {action, code, 0};
    return e;
}

enum Wait { EVENT_STEPS, SETTINGS_DIALOG, MESSAGE_BOX };

// Each signal in each kind of wait: the exit hooks put back the start mode and the gamma ramp, and
// the exit code is 128 + the signal's number.
TEST(ShellWaysOut, SignalsRestoreTheDisplayAndLeave) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        for (Wait wait : {EVENT_STEPS, SETTINGS_DIALOG, MESSAGE_BOX}) {
            auto r = vxtest::run_child([&] {
                sys_exit_add_hook(report_display);
                start_fake_display(false);
                if (wait == MESSAGE_BOX) dialog_engine_start();
                CHILD_CHECK(change_display());
                signal_once_waiting(number);
                if (wait == EVENT_STEPS) {
                    vxtest::reach("main there");
                    for (;;) wmProcessEvents();
                }
                if (wait == SETTINGS_DIALOG) settings_dialog();
                if (wait == MESSAGE_BOX) message_box("File not found: x.");
                return 5;
            });
            EXPECT_EQ(r.exit_code, 128 + number) << number << " " << wait << r.out;
            EXPECT_EQ(r.out, "left with 1024x768, ramp top 65535\n") << number << " " << wait;
        }
    }
}

// A missing file: its message is on standard error and in the log before the box is shown, and the
// box's close button still ends the program with exit code 1.
TEST(ShellWaysOut, ErrorMessageOnStandardErrorWhileTheBoxWaits) {
    auto r = vxtest::run_child([] {
        if (!std::freopen("stderr.txt", "w", stderr)) return 90;
        start_fake_display(false);
        dialog_engine_start();
        widget_item_t* close = wdgFindById(msgbox_set, 23);
        wm_event_t click{};
        click.type = WM_EVENT_MOUSE;
        click.mouse.kind = 11;
        click.mouse.action = 1;
        click.mouse.left = 1;
        click.mouse.x = close->x + close->width / 2;
        click.mouse.y = close->y + close->height / 2;
        queue(msgbox_set, {click});
        unlink("debug.log");
        SYS_FileOpen("0000_test.mesh", 0);
        return 5;
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.file("stderr.txt"), "File not found: 0000_test.mesh.\n");
    std::string log = r.file("debug.log");
    size_t message = log.find("File not found: 0000_test.mesh.\n");
    ASSERT_NE(message, std::string::npos) << log;
    EXPECT_NE(log.find(" - show window.\n", message), std::string::npos) << log;
}

// Between passes the box waits for the next event instead of spinning; an event already queued
// ends the wait at once, so three queued events take two waits, none of them idle.
TEST(ShellWaysOut, TheBoxWaitsForEventsBetweenPasses) {
    auto r = vxtest::run_child([] {
        start_fake_display(false);
        dialog_engine_start();
        queue(msgbox_set, {key(6, SHELL_KEY_RETURN), key(6, 40), key(SHELL_KEY_UP, SHELL_KEY_RETURN)});
        plat_fake_t* f = plat_fake();
        f->waits = f->idle_waits = 0;
        CHILD_CHECK(message_box("File not found: x.") == 0);
        CHILD_CHECK(f->waits == 2 && f->idle_waits == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The switch back is refused: each way out that restores names it once, on standard error and in
// the log, with what was asked and what the display answered; the route's exit code stays.
TEST(ShellWaysOut, ARefusedRestoreIsNamedOnce) {
    enum Route { NORMAL_END, STOP_SIGNAL, ERROR_CALLBACK, FATAL_ERROR };
    const std::string line = "Display mode not restored: asked 1024x768, the fake display refused it.\n";
    for (Route route : {NORMAL_END, STOP_SIGNAL, ERROR_CALLBACK, FATAL_ERROR}) {
        auto r = vxtest::run_child([&] {
            if (!std::freopen("stderr.txt", "w", stderr)) return 90;
            start_fake_display(true);
            CHILD_CHECK(change_display());
            plat_fake()->fail |= PLAT_FAKE_FAIL_RESTORE;
            if (route == STOP_SIGNAL) {
                signal_once_waiting(SIGTERM);
                vxtest::reach("main there");
                for (;;) wmProcessEvents();
            }
            if (route == ERROR_CALLBACK) {
                unlink("msgbox.xml");
                SYS_FileOpen("0000_test.mesh", 0);
            }
            if (route == FATAL_ERROR) fatal_error("Unable to load music.");
            close_window();
            runtime_halt(0);
        });
        int code = route == STOP_SIGNAL ? 128 + SIGTERM : route == ERROR_CALLBACK ? 1 : 0;
        EXPECT_EQ(r.exit_code, code) << route << r.out;
        std::string err = r.file("stderr.txt");
        size_t at = err.find(line);
        ASSERT_NE(at, std::string::npos) << route << err;
        EXPECT_EQ(err.find(line, at + 1), std::string::npos) << route << err;
        std::string log = vxtest::mask(r.file("debug.log"));
        std::string logged = "[wm][dm][F:L:f()]  ! " + line;
        at = log.find(logged);
        ASSERT_NE(at, std::string::npos) << route << log;
        EXPECT_EQ(log.find(logged, at + 1), std::string::npos) << route << log;
    }
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The settings dialog on Xvfb left alone for two seconds: its processor use goes to the test's log
// (a measurement, not a limit). SIGTERM then ends the wait.
TEST(ShellWaysOut, IdleSettingsDialogProcessorUse) {
    if (!vxtest::start_xvfb()) GTEST_SKIP() << "Xvfb cannot start";
    auto r = vxtest::run_child([] {
        start_logging_with(false);
        write_dialog_files(true);
        start_demo_modules();
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            double start = cpu_seconds();
            auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            double used = cpu_seconds() - start;
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("idle settings dialog: %.1f%% of a core\n", 100.0 * used / wall);
            std::fflush(stdout);
            kill(getpid(), SIGTERM);
        }).detach();
        settings_dialog();
        return 5;
    });
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out;
    EXPECT_NE(r.out.find("idle settings dialog: "), std::string::npos);
    std::printf("%s", r.out.c_str());
}

}  // namespace
