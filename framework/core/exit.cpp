#include "framework/core/exit.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace {

constexpr int kMaxHooks = 8;
void (*hooks[kMaxHooks])() = {};
int hook_count = 0;
volatile std::sig_atomic_t signal_received = 0;

void on_signal(int number) { signal_received = number; }

}  // namespace

int32_t sys_exit_add_hook(void (*hook)()) {
    if (!hook || hook_count == kMaxHooks) return -1;
    hooks[hook_count++] = hook;
    return 0;
}

void sys_exit(int32_t code) {
    // A hook that calls sys_exit again does not run the hooks twice.
    while (hook_count > 0) hooks[--hook_count]();
    std::fflush(nullptr);
    _exit(code & 0xFF);
}

int32_t sys_exit_on_signals() {
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Once caught, the next one takes the default action: a program that no longer reaches its
    // event step can still be ended.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(number, &action, nullptr) != 0) return -1;
    return 0;
}

int32_t sys_exit_signal() { return static_cast<int32_t>(signal_received); }

void sys_exit_if_signalled() {
    int32_t number = sys_exit_signal();
    if (number != 0) sys_exit(128 + number);
}
