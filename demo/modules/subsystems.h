// The registry of named start-up and shut-down routines: two tables of 32 slots, filled by the
// modules' start-ups; the main body runs the start-up routines once, and the shut-down routines
// run only when the program gives up.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"

using SYS_TExitProc = void (*)();
using SYS_TExitProcName = short_str<32>;

struct SYS_TExitProcEntry {
    int32_t active = 0;  // 1 when the slot holds a routine
    SYS_TExitProcName name;
    SYS_TExitProc proc = nullptr;
};

constexpr int32_t SYS_EXIT_SLOTS = 32;

// Put a routine in a slot (0..31), replacing what it held; the name is cut to 32 characters.
// A slot out of range is logged and ignored.
void subsystem_add_exit(const short_string& name, int32_t slot, SYS_TExitProc proc);
void subsystem_add_init(const short_string& name, int32_t slot, SYS_TExitProc proc);
// Deactivate the first slot (0 up) whose name equals the name cut to 32 characters.
void subsystem_remove_exit(const short_string& name);
void subsystem_remove_init(const short_string& name);

// Runs the active start-up routines, slot 0 up to 31, with their log lines.
void subsystems_init();
// Runs the active shut-down routines, slot 31 down to 0, shuts the framework down and halts
// with the code's low byte.
[[noreturn]] void subsystems_exit(int32_t code);
// True from the start of subsystems_exit on.
bool subsystems_exiting();

// The tables, for reading.
const SYS_TExitProcEntry* subsystem_init_table();
const SYS_TExitProcEntry* subsystem_exit_table();
