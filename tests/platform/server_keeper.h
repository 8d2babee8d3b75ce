// A test process's own X server ends with that process, however it ends (its tests done, Ctrl-C,
// a runner's SIGTERM or SIGKILL): beside the server runs a keeper, a process in a session of its
// own that learns of its parent's end through PR_SET_PDEATHSIG, then kills the server's session
// and removes the lock and socket that a killed server leaves behind, so the display is free for
// the next run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace vxtest {

// The server's and its keeper's process ids; owner is the process that started them (a child
// made by fork inherits the numbers, never the servers).
struct KeptServer {
    pid_t server = 0;
    pid_t keeper = 0;
    pid_t owner = 0;
};

// The keeper's whole life, in a child of a process that may have other threads: system calls
// only. Waits until its parent has ended, then kills the server's session, waits for the server's
// end and removes the display's lock and socket when the lock still names that server.
[[noreturn]] inline void keep_server(pid_t parent, pid_t server, const char* lock, const char* socket) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    setsid();
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; fd++) dup2(null, fd);
    syscall(SYS_close_range, 3, ~0U, 0);
    int server_fd = static_cast<int>(syscall(SYS_pidfd_open, server, 0));
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    sigset_t cue;
    sigemptyset(&cue);
    sigaddset(&cue, SIGUSR1);
    while (getppid() == parent) sigwaitinfo(&cue, nullptr);
    kill(-server, SIGKILL);
    kill(server, SIGKILL);
    if (server_fd >= 0) {
        pollfd ended{server_fd, POLLIN, 0};
        poll(&ended, 1, 60000);
    }
    char text[32] = {};
    int fd = open(lock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) close(fd);
    long named = 0;
    bool digits = false;
    for (ssize_t i = 0; i < n; i++) {
        if (text[i] >= '0' && text[i] <= '9') {
            named = named * 10 + (text[i] - '0');
            digits = true;
        } else if (digits) {
            break;
        }
    }
    if (digits && named == server) {
        unlink(socket);
        unlink(lock);
    }
    _exit(0);
}

// Forks the server in a session of its own (the tests' signals to their process group never reach
// it; run_server sets it up and execs it, in the child), then its keeper. Call from the thread that
// lives as long as the process (the main thread): the keeper learns of that thread's end.
template <class RunServer>
KeptServer start_kept_server(int display, RunServer run_server) {
    KeptServer kept;
    std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    pid_t parent = getpid();
    std::fflush(nullptr);
    kept.server = fork();
    if (kept.server == 0) {
        setsid();
        run_server();
        _exit(127);
    }
    if (kept.server < 0) return KeptServer{};
    kept.keeper = fork();
    if (kept.keeper == 0) keep_server(parent, kept.server, lock.c_str(), socket.c_str());
    if (kept.keeper < 0) {
        kill(kept.server, SIGKILL);
        waitpid(kept.server, nullptr, 0);
        return KeptServer{};
    }
    kept.owner = parent;
    return kept;
}

// Ends the keeper of a server this process stops itself.
inline void end_keeper(KeptServer& kept) {
    if (kept.keeper > 0 && kept.owner == getpid()) {
        kill(kept.keeper, SIGKILL);
        waitpid(kept.keeper, nullptr, 0);
    }
    kept.keeper = 0;
}

// Waits at most timeout_s seconds for a child process to end and reaps it; false when it has not
// ended by then.
inline bool reap_within(pid_t pid, int timeout_s, int* status = nullptr) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        int ready = poll(&ended, 1, timeout_s * 1000);
        close(fd);
        if (ready <= 0) return false;
    }
    return waitpid(pid, status, 0) == pid;
}

// For the test that stops a test program by a signal: when VXTEST_SERVER_STARTED names a file,
// a server that has just started writes "<server pid> <display> <keeper pid>" there and the
// process waits for the signal.
inline void hold_if_asked(const KeptServer& kept, const std::string& display) {
    const char* path = std::getenv("VXTEST_SERVER_STARTED");
    if (!path || !*path) return;
    std::string temporary = std::string(path) + ".part";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return;
    std::fprintf(out, "%d %s %d\n", static_cast<int>(kept.server), display.c_str(),
                 static_cast<int>(kept.keeper));
    std::fclose(out);
    std::rename(temporary.c_str(), path);
    for (;;) pause();
}

}  // namespace vxtest
