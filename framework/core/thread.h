// Mutexes (and, with the thread layer, named threads).
#pragma once
#include <cstdint>

struct SYS_Thread_Mutex_t;
using SYS_Thread_Mutex_p = SYS_Thread_Mutex_t*;

SYS_Thread_Mutex_p SYS_MutexCreate();
void SYS_MutexDestroy(SYS_Thread_Mutex_p mutex);
int32_t SYS_MutexLock(SYS_Thread_Mutex_p mutex);
int32_t SYS_MutexUnlock(SYS_Thread_Mutex_p mutex);
