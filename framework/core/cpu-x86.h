// Processor detection through CPUID (SYS_GetCPU, declared in info.h) and where it reads the
// processor from, so tests can hand it synthetic CPUID values.
#pragma once
#include <cstdint>

#include "framework/core/info.h"

struct SYS_CpuidRegs_t {
    uint32_t eax, ebx, ecx, edx;
};

struct SYS_CpuSource_t {
    bool (*has_cpuid)();                      // whether bit 21 of the flags register can be flipped
    SYS_CpuidRegs_t (*cpuid)(uint32_t leaf);  // the CPUID instruction
    uint64_t (*read_tsc)();                   // the time-stamp counter
};

// Replaces the processor as the source of detection; null restores the processor itself.
// Either way an earlier detection is forgotten.
void sys_cpu_set_source(const SYS_CpuSource_t* source);
