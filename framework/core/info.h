// System information and processor detection.
#pragma once
#include <cstdint>

// The processor record from SYS_GetCPU; SYS_GetSystemInfo returns its name for item 3, its mhz for
// item 4 and the record itself for item 5.
struct SYS_CPU_t {
    int32_t family;  // for family 15: extended family + 8
    int32_t model;
    int32_t stepping;
    int32_t mmx, mmxext, amd3dnow, amd3dnowext, sse, sse2, sse3;
    int32_t reserved1, reserved2, reserved3;
    int32_t tsc;
    int32_t reserved4;
    float mhz;
    char name[256];
};
using SYS_PCPU_t = SYS_CPU_t*;
using SYS_PPCPU_t = SYS_CPU_t**;

SYS_PCPU_t SYS_GetCPU();
int32_t SYS_DetectSystem();
void* SYS_GetSystemInfo(int32_t item);
void SYS_InfoDone();
