#include "framework/core/exit.h"

#include <unistd.h>

#include <cstdio>

void sys_exit(int32_t code) {
    std::fflush(nullptr);
    _exit(code & 0xFF);
}
