// Framework start-up and shut-down.
#pragma once
#include <cstdint>

#include "framework/core/info.h"

// Brings the framework core up once the command line is known. program is the dynamic-library
// handle of the program itself (may be null); cpu receives the processor record (may be null).
int32_t SYS_BaseInit(void* program, int32_t argc, char** argv, SYS_PCPU_t* cpu);
// Takes it down again: threads stopped and joined first, the log and tracked memory last.
int32_t SYS_BaseDone();
