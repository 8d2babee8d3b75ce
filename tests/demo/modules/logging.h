// Logging for a child-process scenario: on, to "debug.log" of the child's directory, emptied
// after the banner so that the scenario sees only its own lines.
#pragma once
#include <unistd.h>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

inline void start_logging() {
    static char a0[] = "prog", a1[] = "-v";
    static char* argv[] = {a0, a1};
    SYS_CfgAddArgs(2, argv);
    SYS_LogInit();
    SYS_MemInit();
    unlink("debug.log");
}
