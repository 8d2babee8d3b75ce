/*
 * Keeps two fixed 32-slot tables of named routines, one for start-up and one for shut-down, filled
 * through add and deactivated through remove. subsystems_init runs the active start-up entries
 * from slot 0 upward. subsystems_exit runs the active shut-down entries from slot 31 downward, so
 * shut-down takes the slots in the reverse order of start-up, then shuts down the base library and
 * halts.
 */
#include "demo/modules/subsystems.h"

#include "demo/modules/base.h"
#include "demo/modules/runtime.h"

namespace {

SYS_TExitProcEntry exit_table[SYS_EXIT_SLOTS];
SYS_TExitProcEntry init_table[SYS_EXIT_SLOTS];
bool exiting = false;

// Adding to a slot overwrites any routine already there; a slot out of range is only logged.
void add(SYS_TExitProcEntry* table, const char* tag, const short_string& name, int32_t slot,
         SYS_TExitProc proc) {
    if (slot < 0 || slot >= SYS_EXIT_SLOTS) {
        unit_log(short_string(tag) + " ! slot " + short_int(slot) + " out of range: " + name);
        return;
    }
    table[slot].active = 1;
    table[slot].name = name;
    table[slot].proc = proc;
}

void remove(SYS_TExitProcEntry* table, const short_string& name) {
    // The name is cut to 32 characters, as add stored it. Inactive entries are compared too, so a
    // matching inactive slot ends the search.
    SYS_TExitProcName wanted = name;
    for (int32_t slot = 0; slot < SYS_EXIT_SLOTS; ++slot) {
        if (table[slot].name == wanted) {
            table[slot].active = 0;
            return;
        }
    }
}

}  // namespace

void subsystem_add_exit(const short_string& name, int32_t slot, SYS_TExitProc proc) {
    add(exit_table, "[exit]", name, slot, proc);
}

void subsystem_add_init(const short_string& name, int32_t slot, SYS_TExitProc proc) {
    add(init_table, "[init]", name, slot, proc);
}

void subsystem_remove_exit(const short_string& name) { remove(exit_table, name); }
void subsystem_remove_init(const short_string& name) { remove(init_table, name); }

void subsystems_init() {
    unit_log("[init] --- subsystems");
    for (auto& entry : init_table) {
        if (!entry.active) continue;
        unit_log("[init] -------------------------");
        unit_log(short_string("[init] call : ") + entry.name);
        // An active entry without a routine is logged but skipped.
        if (entry.proc) entry.proc();
    }
    unit_log("[init] --- end");
}

void subsystems_exit(int32_t code) {
    // This is set before any routine runs, so the routines can see that the program is ending.
    exiting = true;
    unit_log("[exit] --- subsystems");
    for (int32_t slot = SYS_EXIT_SLOTS - 1; slot >= 0; --slot) {
        const SYS_TExitProcEntry& entry = exit_table[slot];
        if (!entry.active) continue;
        unit_log(short_string("[exit] call : ") + entry.name);
        if (entry.proc) entry.proc();
    }
    unit_log("[exit]");
    base_lib_done();
    // Only the low byte is passed on, so code 257 halts with 1.
    runtime_halt(code & 0xFF);
}

bool subsystems_exiting() { return exiting; }

const SYS_TExitProcEntry* subsystem_init_table() { return init_table; }
const SYS_TExitProcEntry* subsystem_exit_table() { return exit_table; }
