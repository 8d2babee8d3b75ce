#include "framework/core/info.h"

#include "framework/core/log.h"

// Stand-in until system and processor detection is built: detects and logs nothing.
namespace {
SYS_CPU_t cpu{};
}

SYS_PCPU_t SYS_GetCPU() {
    SYS_ClearError();
    return &cpu;
}

int32_t SYS_DetectSystem() {
    SYS_ClearError();
    return 0;
}

void* SYS_GetSystemInfo(int32_t) {
    SYS_ClearError();
    return sys_fail_null(ERR_INVALID_ARGUMENT);
}

void SYS_InfoDone() {}
