// Millisecond ticks, date text, sleep and the process-wide application timer.
#pragma once
#include <cstdint>

int32_t SYS_GetTicks();
char* SYS_GetDateString();  // tracked copy; release with SYS_MemFree
int32_t SYS_Sleep(int32_t milliseconds);

void SYS_TimerReset();
int32_t SYS_TimerGet();
void SYS_TimerAdd(int32_t milliseconds);
void SYS_TimerPause();

// Tick source: returns 0 when the clock cannot be read. Tests put a fake clock here;
// null restores the monotonic clock.
using SYS_TickSource_t = int32_t (*)();
void SYS_SetTickSource(SYS_TickSource_t source);

// The date text of SYS_GetDateString written into a caller's buffer (at least 16 bytes);
// used where no tracked memory may be allocated.
void sys_format_date(char* out, int size);
