// A private Xvfb for the tests of one test process: started on a free display at first use,
// killed when the process exits, and by its keeper when the process ends any other way
// (server_keeper.h). Children made by vxtest::run_child inherit DISPLAY.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    pid_t& pid = xvfb_pid();
    end_keeper(xvfb_kept());
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

// Starts Xvfb with one screen of the given size and depth (without the GLX extension when
// asked) and sets DISPLAY; false when it cannot start (the caller skips). One server per
// process: later calls return at once.
inline bool start_xvfb(const char* screen = "1280x1024x24", bool glx = true) {
    if (xvfb_pid() > 0) return true;
    for (int n = 300 + getpid() % 200, tries = 0; tries < 40; n++, tries++) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st{};
        if (stat(lock.c_str(), &st) == 0 || stat(socket.c_str(), &st) == 0) continue;
        std::string name = ":" + std::to_string(n);
        KeptServer kept = start_kept_server(n, [&] {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            if (glx)
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr);
            else
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-extension",
                       "GLX", nullptr);
        });
        pid_t pid = kept.server;
        if (pid <= 0) return false;
        for (int i = 0; i < 100; i++) {
            if (stat(socket.c_str(), &st) == 0) {
                xvfb_pid() = pid;
                xvfb_kept() = kept;
                setenv("DISPLAY", name.c_str(), 1);
                setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
                std::atexit(stop_xvfb);
                hold_if_asked(kept, name);
                return true;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the display to another server
            usleep(50000);
        }
        end_keeper(kept);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return false;
}

}  // namespace vxtest
