#include "framework/core/exit.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "framework/core/log.h"

namespace {

constexpr int kMaxHooks = 8;
void (*hooks[kMaxHooks])() = {};
int hook_count = 0;

// Set by the first thread that starts to leave; the one that owns it may enter again (a hook
// that calls sys_exit), every other thread stops where it is.
std::atomic<bool> leaving{false};
thread_local bool owns_exit = false;

volatile std::sig_atomic_t signal_received = 0;
// The handler's only other act: one byte into this pipe, which wakes the watcher.
int wake_pipe[2] = {-1, -1};
pid_t installed_in = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void wait_for_the_end() {
    for (;;) pause();
}

// The code the leaving thread leaves with; -1 while it is not known yet.
std::atomic<int> leave_code{-1};
// How far the leaving thread is: 0 not leaving, 1 running the hooks, 2 hooks done.
std::atomic<int> stage{0};
// What the running hook is putting back, for the log when the deadline cuts it short.
std::atomic<const char*> unfinished{nullptr};
std::atomic<bool> deadline_started{false};
// The stop signal the deadline is for, and when it came; written once, before the deadline's
// thread starts.
int deadline_signal = 0;
timespec deadline_start{};

constexpr int kHooksSeconds = 1;
constexpr int kWholeSeconds = 2;

bool try_claim_exit() {
    if (owns_exit) return true;
    bool expected = false;
    if (!leaving.compare_exchange_strong(expected, true)) return false;
    owns_exit = true;
    return true;
}

void claim_exit() {
    if (!try_claim_exit()) wait_for_the_end();
}

void run_hooks() {
    if (stage.load() == 0) stage.store(1);
    // A hook that calls sys_exit again does not run the hooks twice.
    while (hook_count > 0) hooks[--hook_count]();
    unfinished.store(nullptr);
    stage.store(2);
}

// A detached thread with every signal blocked, so that the signal handler runs on the other
// threads; 0, or the error of pthread_create.
int start_detached_thread(void* (*body)(void*)) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, body, nullptr);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return failed;
}

void sleep_until(const timespec& when) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

int deadline_code() {
    int code = leave_code.load();
    return code >= 0 ? code : (128 + deadline_signal) & 0xFF;
}

// A stop signal ends the process within two seconds whatever the way out waits on (an X server
// that is gone or stopped, a full pipe on standard output): the hooks get one second, then the
// log says what they left undone and the process leaves; once the hooks are done, the log's end
// and the flush get the rest of the two seconds.
void* leave_at_deadline(void*) {
    timespec hooks_end = deadline_start, whole_end = deadline_start;
    hooks_end.tv_sec += kHooksSeconds;
    whole_end.tv_sec += kWholeSeconds;
    sleep_until(hooks_end);
    if (stage.load() < 2) {
        char lines[512];
        const char* what = unfinished.load();
        int n =
            std::snprintf(lines, sizeof lines, "[base][%s:%d:%s()]  ! way out cut short after %d ms%s%s.\n",
                          SYS_HERE, kHooksSeconds * 1000, what ? ": " : "", what ? what : "");
        if (n < 0 || n >= static_cast<int>(sizeof lines)) n = 0;
        sys_log_stop_line(lines + n, sizeof lines - static_cast<size_t>(n), deadline_signal);
        sys_log_end_now(lines);
        _exit(deadline_code());
    }
    sleep_until(whole_end);
    _exit(deadline_code());
}

// Started at the stop signal, before anything that could wait.
void start_deadline(int number) {
    if (deadline_started.exchange(true)) return;
    deadline_signal = number;
    clock_gettime(CLOCK_MONOTONIC, &deadline_start);
    start_detached_thread(leave_at_deadline);
}

[[noreturn]] void exit_by_signal(int number) {
    start_deadline(number);
    // Another thread on its way out goes on with its own code; the deadline holds for it too.
    if (!try_claim_exit()) wait_for_the_end();
    leave_code.store((128 + number) & 0xFF);
    run_hooks();
    sys_log_end_by_signal(number);
    std::fflush(nullptr);
    _exit((128 + number) & 0xFF);
}

void on_signal(int number) {
    int saved = errno;
    if (signal_received == 0) signal_received = number;
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(wake_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void* watch(void*) {
    for (;;) {
        char byte = 0;
        ssize_t n = read(wake_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        int number = signal_received;
        if (number != 0) exit_by_signal(number);
    }
}

void close_pipe() {
    for (int& fd : wake_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// The watcher runs with every signal blocked, so the handler runs on the other threads and the
// watcher's read is never cut short.
int start_watcher() {
    if (pipe2(wake_pipe, O_CLOEXEC) != 0) return -1;
    fcntl(wake_pipe[1], F_SETFL, fcntl(wake_pipe[1], F_GETFL) | O_NONBLOCK);
    if (start_detached_thread(watch) != 0) {
        close_pipe();
        return -1;
    }
    return 0;
}

}  // namespace

int32_t sys_exit_add_hook(void (*hook)()) {
    if (!hook || hook_count == kMaxHooks) return -1;
    hooks[hook_count++] = hook;
    return 0;
}

void sys_exit(int32_t code) {
    claim_exit();
    leave_code.store(code & 0xFF);
    run_hooks();
    std::fflush(nullptr);
    _exit(code & 0xFF);
}

void sys_exit_closing_log(int32_t code) {
    claim_exit();
    leave_code.store(code & 0xFF);
    run_hooks();
    sys_log_end_now(nullptr);
    std::fflush(nullptr);
    _exit(code & 0xFF);
}

int32_t sys_exit_claim() { return try_claim_exit() ? 1 : 0; }

int32_t sys_exit_owned_here() { return owns_exit ? 1 : 0; }

void sys_exit_begin() {
    claim_exit();
    run_hooks();
}

void sys_exit_note_unfinished(const char* text) { unfinished.store(text); }

int32_t sys_exit_on_signals() {
    pid_t self = getpid();
    if (installed_in == self) return 0;
    // A forked child shares its parent's pipe, whose watcher is not in this process.
    close_pipe();
    signal_received = 0;
    int32_t result = start_watcher();
    installed_in = self;

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int number : kStopSignals) sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (int number : kStopSignals) {
        struct sigaction old {};
        if (sigaction(number, nullptr, &old) != 0) {
            result = -1;
            continue;
        }
        if (old.sa_handler == SIG_IGN) continue;
        if (sigaction(number, &action, nullptr) != 0) result = -1;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) result = -1;
    // A write past the file-size limit then fails with EFBIG, which the writer reports, instead
    // of ending the process; a handler set before is left in place.
    struct sigaction old {};
    if (sigaction(SIGXFSZ, nullptr, &old) != 0 ||
        (old.sa_handler == SIG_DFL && sigaction(SIGXFSZ, &ignore, nullptr) != 0))
        result = -1;
    return result;
}

int32_t sys_exit_signal() { return static_cast<int32_t>(signal_received); }

void sys_exit_if_signalled() {
    int32_t number = sys_exit_signal();
    if (number != 0) exit_by_signal(number);
}

const char* sys_exit_signal_name(int32_t number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "signal";
    }
}
