#include "framework/core/exit.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kMaxHooks = 8;
void (*hooks[kMaxHooks])() = {};
int hook_count = 0;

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
