// Last error, error callback and the log.
#pragma once
#include <cstddef>
#include <cstdint>

#include "framework/core/errors.h"

// Source position of a log line: bare file name, line, function, for "[tag][%s:%d:%s()]".
#define SYS_HERE __FILE_NAME__, __LINE__, __func__

using errCallback_t = int32_t (*)(int32_t code, const char* path);

void SYS_SetError(int32_t code);
void SYS_ClearError();
int32_t SYS_GetError();  // returns the code and clears it
errCallback_t SYS_SetErrorCallback(errCallback_t callback);
void SYS_SetErrorPath(int32_t code, const char* path);

void SYS_Log(int32_t stamp, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SYS_LogLevel(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SYS_LogText(const char* text);
int32_t SYS_LogSetFile(const char* path);
int32_t SYS_LogSetFlags(int32_t flags);
void SYS_LogInit();
void SYS_LogDone();
// The way out of a stop signal: a line naming the signal, then the closing of SYS_LogDone; the
// log is off afterwards.
void sys_log_end_by_signal(int32_t number);
// The stop line of that signal, as sys_log_end_by_signal writes it.
void sys_log_stop_line(char* out, size_t size, int32_t number);
// Ends the log on a way out: the lines given (may be null), then the closing of SYS_LogDone,
// waiting at most 100 ms for a line being written elsewhere; the log is off afterwards.
void sys_log_end_now(const char* lines);

enum : int32_t {
    SYS_LOG_ON = 1,
    SYS_LOG_STDOUT = 2,
    SYS_LOG_STAMP = 4,
};

// Module switches read by SYS_LogInit: 0 or 1 each. A module logs its optional lines at
// level 2 * switch.
struct SYS_LogSwitches_t {
    int32_t all, file, dl, info, cpu, base, xml, dlsymbols, dlerrors;
};
extern SYS_LogSwitches_t sys_log_switch;
