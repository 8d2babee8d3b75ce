// A private Xvfb for the tests of one test process: started at first use on the free display it
// picks itself, stopped when the process exits, and by its keeper when the process ends any other
// way (server_keeper.h). Children made by vxtest::run_child inherit DISPLAY.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/platform/server_keeper.h"

namespace vxtest {

inline pid_t& xvfb_pid() {
    static pid_t pid = 0;
    return pid;
}

inline KeptServer& xvfb_kept() {
    static KeptServer kept;
    return kept;
}

inline void stop_xvfb() {
    stop_kept_server(xvfb_kept());
    xvfb_pid() = 0;
}

// Starts Xvfb with one screen of the given size and depth (without the GLX extension when
// asked) and sets DISPLAY; false when it cannot start (the caller skips). One server per
// process: later calls return at once while it runs. One that has ended (killed, or its keeper
// was) is replaced, since another process's server may answer at its display by then.
inline bool start_xvfb(const char* screen = "1280x1024x24", bool glx = true) {
    if (xvfb_pid() > 0) {
        if (kept_server_runs(xvfb_kept())) return true;
        stop_xvfb();
    }
    KeptServer kept = start_kept_server([&] {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        if (glx)
            execlp("Xvfb", "Xvfb", "-displayfd", kDisplayFdText, "-screen", "0", screen, "-nolisten", "tcp",
                   "-nolisten", "unix", nullptr);
        else
            execlp("Xvfb", "Xvfb", "-displayfd", kDisplayFdText, "-screen", "0", screen, "-nolisten", "tcp",
                   "-nolisten", "unix", "-extension", "GLX", nullptr);
    });
    if (kept.display < 0) {
        stop_kept_server(kept);
        return false;
    }
    std::string name = ":" + std::to_string(kept.display);
    xvfb_pid() = kept.server;
    xvfb_kept() = kept;
    setenv("DISPLAY", name.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    static bool registered = false;
    if (!registered) std::atexit(stop_xvfb);
    registered = true;
    hold_if_asked(kept, name);
    return true;
}

}  // namespace vxtest
