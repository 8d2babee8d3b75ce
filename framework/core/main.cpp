/*
 * Brings the framework core up and down in a fixed order. Start-up passes the command line to the
 * configuration before the log reads its switches. Shut-down stops threads first and ends the log
 * before tracked memory goes.
 */
#include "framework/core/main.h"

#include "framework/core/cfg.h"
#include "framework/core/dl.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/netzwerk.h"
#include "framework/core/thread.h"
#include "framework/core/time.h"

namespace {

void log_path(int32_t kind, const char* format) {
    char* path = SYS_PathGet(kind, "");
    // The level is 0 when the base switch is off, and SYS_LogLevel drops level 0 unless debug-all
    // is on.
    SYS_LogLevel(2 * sys_log_switch.base, format, SYS_HERE, path ? path : "");
    SYS_MEM_FREE(path);
}

}  // namespace

int32_t SYS_BaseInit(void* program, int32_t argc, char** argv, SYS_PCPU_t* cpu) {
    SYS_ThreadInit();
    if (argc != 0) SYS_CfgAddArgs(argc, argv);
    SYS_LogInit();
    SYS_MemInit();
    SYS_ClearError();
    SYS_SocketInit();
    if (cpu) *cpu = SYS_GetCPU();
    SYS_TimerReset();
    if (program) SYS_DlAddLib(program, "Base");
    log_path(SYS_PATH_HOME, "[base][%s:%d:%s()] HOME: '%s'\n");
    log_path(SYS_PATH_SYSTEM, "[base][%s:%d:%s()] SYSTEM DIR: '%s'\n");
    return 0;
}

int32_t SYS_BaseDone() {
    SYS_ClearError();
    SYS_ThreadDone();
    SYS_InfoDone();
    SYS_SocketDone();
    SYS_CfgFree();
    SYS_FileDone();
    SYS_LogDone();
    SYS_MemDone();
    return 0;
}
