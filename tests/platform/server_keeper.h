// A test process's own X server ends with that process, however it ends (its tests done, a failed
// assertion, Ctrl-C, a runner's SIGTERM or SIGKILL, a runner's time-out that kills its whole process
// tree), and it is only ever a server the process started itself:
// - the keeper is forked first (twice, so that it is reparented away from the test process and
//   outside the tree a runner kills), and it is the keeper that starts the server, once it has left
//   that tree: there is never a server without its keeper, nor one in the test's tree;
// - the server picks a free display itself and writes its number to a pipe (-displayfd), so no other
//   process's server is ever taken for it; it makes no lock file then;
// - the server listens on its abstract socket only ("-nolisten unix"), which ends with it: it never
//   makes, replaces or leaves a file in /tmp/.X11-unix, where another process's socket may be;
// - the keeper learns of the test process's end through a pidfd of it and kills the server.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "tests/support/child.h"
#include "tests/support/temp.h"

namespace vxtest {

// The server's and its keeper's process ids and display; owner is the process that started them
// (a child made by fork inherits the numbers, never the servers). order and report are the owner's
// ends of the connection to the keeper and of the pipe of its reports.
struct KeptServer {
    pid_t server = 0;
    pid_t keeper = 0;
    pid_t owner = 0;
    int display = -1;
    int order = -1;
    int report = -1;
    int server_fd = -1;  // a pidfd of the server, opened by the owner
    std::string why;     // why it could not start
};

// The keeper's reports: what happened and up to two numbers.
enum KeeperReport : int32_t {
    SERVER_FORKED = 1,
    SERVER_LISTENS,
    SERVER_FAILED,
    SERVER_ENDED,
    SERVER_STOPPED
};
struct KeeperRecord {
    int32_t what = 0, a = 0, b = 0;
};

// The file descriptor the server writes its display number to.
inline constexpr int kDisplayFd = 3;
inline constexpr const char* kDisplayFdText = "3";
// How long a server may take to listen, and to end once asked, on a machine far busier than usual.
inline constexpr int kServerStartS = 90;
inline constexpr int kServerStopS = 20;

namespace keeper_detail {

inline int pidfd_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Whether fd becomes readable within timeout_ms (-1: no limit), across signals.
inline bool ready_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
}

inline void tell(int fd, int32_t what, int32_t a = 0, int32_t b = 0) {
    KeeperRecord record{what, a, b};
    while (write(fd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

// Kills the server's session and the server, and reaps it.
inline void kill_server(pid_t server) {
    kill(-server, SIGKILL);
    kill(server, SIGKILL);
    while (waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The keeper's whole life, in a child of a process that may have other threads: system calls only
// until the server's child runs run_server. owner_fd is a pidfd of the test process; left is the
// process the keeper was forked from, which ends at once.
template <class RunServer>
[[noreturn]] void keep_server(pid_t left, int owner_fd, int order_fd, int report_fd, int lease_fd,
                              RunServer& run_server) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    setsid();
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; fd++) dup2(null, fd);
    int keep[] = {owner_fd, order_fd, report_fd, lease_fd};
    close_all_but(keep, 4);
    // Once the process it was forked from has ended, the keeper is out of the test's process tree.
    int left_fd = pidfd_of(left);
    if (left_fd >= 0) {
        if (getppid() == left) ready_within(left_fd, -1);
        close(left_fd);
    }
    if (ready_within(owner_fd, 0)) _exit(0);  // the test process has ended already
    pid_t keeper = getpid();
    int listens[2];
    if (pipe2(listens, O_CLOEXEC) != 0) {
        tell(report_fd, SERVER_FAILED, errno);
        _exit(0);
    }
    pid_t server = fork();
    if (server == 0) {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != keeper) _exit(127);
        if (listens[1] == kDisplayFd)
            fcntl(kDisplayFd, F_SETFD, 0);
        else
            dup2(listens[1], kDisplayFd);
        syscall(SYS_close_range, kDisplayFd + 1, ~0U, 0);
        run_server();
        _exit(127);
    }
    close(listens[1]);
    if (server < 0) {
        tell(report_fd, SERVER_FAILED, errno);
        _exit(0);
    }
    tell(report_fd, SERVER_FORKED, server, keeper);
    // A server that does not listen in time is killed, and so is one whose test process ends
    // meanwhile.
    int server_fd = pidfd_of(server);
    int display = -1;
    char text[16];
    int got = 0;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        int left_ms = kServerStartS * 1000 - static_cast<int>(spent.count());
        pollfd p[2] = {{listens[0], POLLIN, 0}, {owner_fd, POLLIN, 0}};
        int r = left_ms > 0 ? poll(p, 2, left_ms) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || p[1].revents) break;
        ssize_t n = read(listens[0], text + got, sizeof text - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<int>(n);
        text[got] = 0;
        bool line = false;
        for (int i = 0; i < got; i++) line = line || text[i] == '\n';
        if (!line && got < static_cast<int>(sizeof text) - 1) continue;
        display = 0;
        for (int i = 0; i < got && text[i] >= '0' && text[i] <= '9' && display < 100000; i++)
            display = display * 10 + (text[i] - '0');
        if (got == 0 || text[0] < '0' || text[0] > '9') display = -1;
        break;
    }
    close(listens[0]);
    if (display < 0) {
        kill_server(server);
        tell(report_fd, SERVER_FAILED, 0);
        _exit(0);
    }
    tell(report_fd, SERVER_LISTENS, display);

    bool ended = false;
    for (;;) {
        pollfd p[3] = {{owner_fd, POLLIN, 0}, {order_fd, POLLIN, 0}, {server_fd, POLLIN, 0}};
        int count = ended || server_fd < 0 ? 2 : 3;
        if (poll(p, count, -1) < 0) continue;
        if (count == 3 && p[2].revents) {
            // Ended on its own, or killed by a test: reaped at once, so that it leaves no zombie.
            int status = 0;
            while (waitpid(server, &status, 0) < 0 && errno == EINTR) {
            }
            ended = true;
            tell(report_fd, SERVER_ENDED, status);
            continue;
        }
        if (p[1].revents) {
            // Asked to stop: the server may have been stopped by a test, and ends its own way.
            if (!ended) {
                kill(server, SIGCONT);
                kill(server, SIGTERM);
                if (server_fd < 0 || !ready_within(server_fd, kServerStopS * 1000)) kill(-server, SIGKILL);
                kill_server(server);
            }
            break;
        }
        if (p[0].revents) {
            if (!ended) kill_server(server);
            break;
        }
    }
    tell(report_fd, SERVER_STOPPED);
    _exit(0);
}

// Reads the keeper's next record within timeout_s seconds; false at its end or when none came.
inline bool next_report(int fd, KeeperRecord& record, int timeout_s) {
    if (fd < 0 || !ready_within(fd, timeout_s * 1000)) return false;
    ssize_t n;
    while ((n = read(fd, &record, sizeof record)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof record);
}

inline void close_pipes(KeptServer& kept) {
    for (int fd : {kept.order, kept.report, kept.server_fd})
        if (fd >= 0) close(fd);
    kept.order = kept.report = kept.server_fd = -1;
}

// For the test that holds a test program at the moment its server has been forked and the program
// does not know its display yet: when VXTEST_SERVER_FORKED names a file, "<server pid> <keeper pid>"
// is written there and the process waits for a signal.
inline void hold_at_fork_if_asked(const KeeperRecord& forked) {
    const char* path = std::getenv("VXTEST_SERVER_FORKED");
    if (!path || !*path) return;
    publish_file(path, std::to_string(forked.a) + " " + std::to_string(forked.b) + "\n");
    for (;;) pause();
}

}  // namespace keeper_detail

// Starts a server through its keeper: run_server runs in the server's child, which is in a
// session of its own (the tests' signals to their process group never reach it) with the display
// pipe at kDisplayFd, and execs the server with "-displayfd" kDisplayFdText and "-nolisten" "unix".
// Call from the thread
// that stays (the main thread). The result has no keeper when the server could not start (why
// says why), and no display when it did not listen.
template <class RunServer>
KeptServer start_kept_server(RunServer run_server) {
    using namespace keeper_detail;
    KeptServer kept;
    int owner_fd = pidfd_of(getpid());
    int order[2] = {-1, -1}, report[2] = {-1, -1};
    if (owner_fd < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, order) != 0 ||
        pipe2(report, O_CLOEXEC) != 0) {
        kept.why = std::string("no pipes to a keeper: ") + std::strerror(errno);
        for (int fd : {owner_fd, order[0], order[1], report[0], report[1]})
            if (fd >= 0) close(fd);
        return kept;
    }
    int lease_fd = temp_lease_fd();
    std::fflush(nullptr);
    pid_t left = fork();
    if (left == 0) {
        pid_t from = getpid();
        if (fork() == 0) keep_server(from, owner_fd, order[0], report[1], lease_fd, run_server);
        _exit(0);
    }
    close(owner_fd);
    close(order[0]);
    close(report[1]);
    kept.order = order[1];
    kept.report = report[0];
    if (left > 0) {
        while (waitpid(left, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    KeeperRecord record;
    if (left < 0 || !next_report(kept.report, record, kServerStartS) || record.what != SERVER_FORKED) {
        kept.why = "the server's keeper did not start it";
        close_pipes(kept);
        return kept;
    }
    kept.server = record.a;
    kept.keeper = record.b;
    kept.owner = getpid();
    // The keeper reaps the server only once it has ended, so its id is not another's yet.
    kept.server_fd = pidfd_of(kept.server);
    hold_at_fork_if_asked(record);
    if (next_report(kept.report, record, kServerStartS + kServerStopS) && record.what == SERVER_LISTENS)
        kept.display = record.a;
    else
        kept.why = "it did not listen on a display";
    return kept;
}

// Asks the keeper to stop the server (a server a test stopped with SIGSTOP is continued first) and
// waits until it has gone. Only the process that started it does.
inline void stop_kept_server(KeptServer& kept) {
    using namespace keeper_detail;
    if (kept.owner == getpid() && kept.order >= 0) {
        // A keeper that has ended already raises no SIGPIPE.
        while (send(kept.order, "s", 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
        KeeperRecord record;
        while (next_report(kept.report, record, kServerStopS + 10) && record.what != SERVER_STOPPED) {
        }
    }
    if (kept.owner == getpid()) close_pipes(kept);
    kept = KeptServer{};
}

// Whether the server still runs: neither it nor its keeper has ended (a killed keeper takes its
// server along). Once it has not, another process's server may answer at its display.
inline bool kept_server_runs(const KeptServer& kept) {
    using namespace keeper_detail;
    return kept.report >= 0 && kept.server_fd >= 0 && !ready_within(kept.server_fd, 0) &&
           !ready_within(kept.report, 0);
}

// Waits at most timeout_s seconds for the end of a server that a test killed; false when it has
// not ended by then. Only the process that started it asks.
inline bool kept_server_ends_within(KeptServer& kept, int timeout_s) {
    using namespace keeper_detail;
    if (kept.owner != getpid()) return false;
    KeeperRecord record;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0 || !next_report(kept.report, record, static_cast<int>(left.count()) + 1))
            return false;
        if (record.what == SERVER_ENDED) return true;
    }
}

// Waits at most timeout_s seconds for a child process to end and reaps it; false when it has not
// ended by then.
inline bool reap_within(pid_t pid, int timeout_s, int* status = nullptr) {
    int fd = keeper_detail::pidfd_of(pid);
    if (fd >= 0) {
        bool ended = keeper_detail::ready_within(fd, timeout_s * 1000);
        close(fd);
        if (!ended) return false;
    }
    return waitpid(pid, status, 0) == pid;
}

// For the tests that end a test program while its server runs: when VXTEST_SERVER_STARTED names a
// file, a server that has just started writes "<server pid> <display> <keeper pid>" there; then
// VXTEST_SERVER_THEN says what the test does: "hold" waits for a signal, "fail" fails it (with a
// file in its folder, which is kept), anything else goes on.
inline void hold_if_asked(const KeptServer& kept, const std::string& display) {
    const char* path = std::getenv("VXTEST_SERVER_STARTED");
    if (!path || !*path) return;
    publish_file(path,
                 std::to_string(kept.server) + " " + display + " " + std::to_string(kept.keeper) + "\n");
    const char* then = std::getenv("VXTEST_SERVER_THEN");
    std::string what = then ? then : "";
    if (what == "hold") {
        for (;;) pause();
    }
    if (what == "fail") {
        write_file_or_stop(temp_dir() + "/failed.txt", "asked to fail\n");
        ADD_FAILURE() << "failed as VXTEST_SERVER_THEN asks";
    }
}

}  // namespace vxtest
