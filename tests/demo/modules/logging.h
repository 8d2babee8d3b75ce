// Shared by the module tests: the registry's exit lines, and logging for a child-process scenario.
#pragma once
#include <unistd.h>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/support/child.h"

// What the registry's way out writes with the five bindings registered, from its first line to
// the end of the log.
inline const char* const kExitLines =
    "[exit] --- subsystems\n"
    "[exit] call : Uninit texture loader ...\n"
    "[exit] call : Uninit GLU unit ...\n"
    "[exit] call : Uninit GL unit ...\n"
    "[exit] call : Uninit window manager ...\n"
    "[exit] call : Release base lib ...\n"
    "[exit]\n";
inline const char* const kEndOfLog = "\n--- End of log.\n\n";

// Logging on, to "debug.log" of the child's directory, emptied after the banner so that the
// scenario sees only its own lines.
inline void start_logging() {
    static char a0[] = "prog", a1[] = "-v";
    static char* argv[] = {a0, a1};
    SYS_CfgAddArgs(2, argv);
    SYS_LogSetFile(vxtest::here("debug.log").c_str());
    SYS_LogInit();
    SYS_MemInit();
    unlink("debug.log");
}
